// grab's whole run, callable from a program of its own or from a test.
#pragma once

// Parses the command line, acquires and reports; returns the exit status.
int GrabMain(int argc, char** argv);
