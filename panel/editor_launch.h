// Starting the text editor on a file, without waiting for it.
#pragma once

// The editor is searched on the path and given the file as its one
// argument: an argument vector, never a shell command line, so spaces and
// shell characters in the path stay part of the name. False when it could
// not be started.
bool QvwStartEditor(const char* editor, const char* file);
