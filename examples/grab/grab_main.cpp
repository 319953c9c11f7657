/*
 * Program entry: hands the command line to GrabMain and returns its exit status.
 */
#include "grab.h"

int main(int argc, char** argv) { return GrabMain(argc, argv); }
