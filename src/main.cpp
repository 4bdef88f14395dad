/*
 * Passes the command-line arguments to app::main_entry and exits with its result.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { return trellisan::app::main_entry(argc, argv); }
