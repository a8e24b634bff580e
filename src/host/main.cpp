/*
 * Hands the process arguments to the desktop start-up and returns its status.
 */
#include "host/desktop_host.h"

int main(int argc, char** argv) { return liro::host::runDesktopApp(argc, argv); }
