/*
 * Process entry point: passes the command line on; QuilbyMain never returns.
 */
#include "lister/startup.h"

int main(int argc, char** argv) { lister::QuilbyMain(argc, argv); }
