// Starting the text editor on a file, without waiting for it.
#pragma once

// The editor is searched on the path and given the file as its one
// argument: a command line quoted so that the child's split gives the name
// back whole, started without a shell, so spaces, quotes, backslashes and
// shell characters in the path stay part of the name. False when it could
// not be started (or its name holds a quote).
bool QvwStartEditor(const char* editor, const char* file);
