// pack_archive's body, which its main calls; tests run it in a child process of their own to
// reach into a run at a chosen moment.
#pragma once
#include <string>

// Runs the tool with these arguments (argv[0] its name) and returns its exit status.
int RunPackArchive(int argc, char** argv);

// A test hook, called with each file's path on disk after the folder was scanned and before the
// file is opened to be packed (nullptr: none). It lets a test change a file, or signal the tool,
// at that moment.
void SetPackReadHook(void (*hook)(const std::string& diskPath));
