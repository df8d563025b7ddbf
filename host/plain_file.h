// Plain files, as the kit's file layer offers them. Direct mode (cache 0, async 0):
// opened and read on the caller's thread, always idle. Reader-thread mode (anything
// else): one reader thread per file, from its first posted read to the file's close
// (reads that are waited for while nothing is pending run on the caller's thread);
// async lets a read return before its bytes arrive; cache adds a 128 KiB read-ahead buffer.
#pragma once
#include <cstddef>

// clang-format off
struct PlainFile;

// path is a Windows-style Shift-JIS path (see path_map.h). nullptr when it cannot be opened.
PlainFile* PlainFileOpen(const char* path, int cache, int third, int async);
int PlainFileClose(PlainFile* file);        // waits for the reader thread and ends it; 0
long long PlainFileTell(PlainFile* file);   // the position; a read moves it on as soon as it is issued
int PlainFileSeek(PlainFile* file, long long offset, int origin);  // origin 0 start, 1 current, 2 end;
                                                                   // -1 for a negative target, else 0
size_t PlainFileRead(void* buffer, size_t size, size_t count, PlainFile* file);  // whole items read
// PlainFileRead, and once the read has completed (the file is idle) *delivered holds the bytes
// it really put into buffer: fewer than its items when the file shrank after its open, -1 after
// a read error, 0 when nothing was read. *delivered must stay where it is until then.
size_t PlainFileReadCounted(void* buffer, size_t size, size_t count, PlainFile* file, long long* delivered);
// Reads whole items and waits for them, in every mode: the bytes that arrived (fewer when the
// file shrank after its open; the end flag is then set), or -1 after a read error. The position
// moves on by the bytes that arrived. A reader-thread file with nothing pending reads on the
// caller's thread; otherwise the read queues behind the others and the caller sleeps until done.
long long PlainFileReadWait(void* buffer, size_t size, size_t count, PlainFile* file);
int PlainFileEof(PlainFile* file);          // -1 once a read found too little left, until a seek; else 0
int PlainFileIdle(PlainFile* file);         // 1 when no command is pending, 0 while one is
long long PlainFileLengthNow(PlainFile* file);  // its length now, not at the open; -1 on failure
// 1 when file, opened from path (Windows-style), may be trusted by the running user, as ssh
// trusts its files: the open file itself is a regular file owned by that user or by root and
// not writable by everyone, and path, looked at now, still leads to that very file through no
// symbolic link but one owned so too (so a file or link swapped in before the open shows).
// 0 otherwise, a null file included.
int PlainFileTrustedHandle(PlainFile* file, const char* path);

// Test hook: while held, the file's reader thread starts no command, so a test can
// see a posted read still pending. Closing the file lets it go. No effect in direct mode.
void PlainFileHoldReader(PlainFile* file, int hold);
// Test hook: called on the caller's thread with the file each time a read that returns before
// its bytes arrive is posted, before the reader thread can begin it; nullptr (the default) for
// none. A test can hold the reader there, or change the file under the read.
void PlainFileSetPostHook(void (*hook)(PlainFile* file));
// Test hook: called with the Linux path each time a plain file is about to be opened, after its
// path was mapped; nullptr (the default) for none. A test can change what lies at the path there.
void PlainFileSetOpenHook(void (*hook)(const char* target));
// clang-format on

// Test hook: how many plain files are open now (opened and not yet closed), so a test can
// see that a failed or refused operation closed the file it opened.
int PlainFileOpenCount();
