// panel: the camera control panel over the simulated machine.
#include "host.h"

int main(int argc, char** argv) { return RunPanelHost(argc, argv); }
