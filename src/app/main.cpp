// kelp-client: the game portal's desktop client.
#include "app/ClientMain.h"

int main(int argc, char** argv) { return KelpClientMain(argc, argv); }
