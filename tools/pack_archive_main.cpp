/*
 * Hands the command line to RunPackArchive and exits with its status.
 */
#include "tools/pack_archive.h"

int main(int argc, char** argv) {
  return RunPackArchive(argc, argv);
}
