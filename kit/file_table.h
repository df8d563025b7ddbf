// The table through which the kit's loaders reach every file. Slots 1 to 9 hold the
// archive reader's file functions from process start (InitKit installs them again),
// so a path that an archive stands for (DATA.DXA for DATA\...) is read out of the
// archive, and any other path from the plain file of that path. The loaders see only
// handles and never learn which kind of file serves them.
//
// Handles: slot | 0xF0000000 (FileHandleOfSlot in archive/archive_file.h); every handle is
// negative as an int. 0 is the open's failure. Every slot that takes a handle refuses 0, a
// value without bits 28 to 31 all set, a slot index of 512 or more and a closed file with -1
// (the end test's -1 is thus also "no such file") and changes nothing then.
#pragma once
#include <cstddef>

struct FindRecord;

using FileHandle = int;

struct FileFunctionTable {
  // 1. open(path, cache, third, async): a handle, or 0. path is a Windows-style Shift-JIS path,
  //    relative to the current directory or absolute. When an archive stands for a leading
  //    folder of it, that archive alone decides: a file it lacks gives 0 (and a log line) even
  //    when the loose file exists. Otherwise the plain file of the path exactly as given; a
  //    missing one gives 0 and no log line. At most 512 files are open at once; the 513th open
  //    gives 0 and a log line. The loaders pass cache 0, third 1, async 0.
  FileHandle (*open)(const char* path, int cache, int third, int async);
  // 2. close(handle): 0; -1 for a refused handle. An archive stays open without the reference.
  int (*close)(FileHandle handle);
  // 3. tell(handle): the position in bytes from the start of the content (for a compressed
  //    archived entry, of its decoded bytes); -1 for a refused handle.
  long long (*tell)(FileHandle handle);
  // 4. seek(handle, offset, origin): origin 0 the start, 1 the position, 2 the end; 0 or -1.
  //    Archived: the target is clamped to 0..size, so a negative or overflowing target gives 0
  //    with the position at 0 or at the end; seek never fails; any other origin counts from
  //    the start. Plain: not clamped; a target past the end is kept (reads there find the
  //    end); a negative or overflowing target, or another origin, gives -1 and leaves the
  //    position. Both clear the end flag.
  int (*seek)(FileHandle handle, long long offset, int origin);
  // 5. read(buffer, size, count, handle): archived files give BYTES, plain files whole ITEMS.
  //    Archived: size x count bytes, cut to what remains; -1 when that product does not fit 31
  //    bits. Plain: whole items of size bytes only; when not one whole item remains, nothing
  //    is read, 0 and the end flag is set. Both: 0 at the end; -1 for a refused handle.
  long long (*read)(void* buffer, size_t size, size_t count, FileHandle handle);
  // 6. eof(handle): -1 after a read that delivered nothing because the end was reached (for a
  //    plain file: less than one whole item remained), until the next seek; else 0. -1 for a
  //    refused handle. A read that ends exactly at the end does not set it.
  int (*eof)(FileHandle handle);
  // 7. idle(handle): 1 when no read is pending, 0 while one is; -1 for a refused handle. A file
  //    opened with cache 0 and async 0 is always idle.
  int (*idle)(FileHandle handle);
  // 8. setCurrentDir(path): the process's current directory; 0 whether it changed or not.
  int (*setCurrentDir)(const char* path);
  // 9. getCurrentDir(buffer): the current directory (Z:\..., or a drive letter of its own, see
  //    host/path_map.h) into 256 bytes; 0. An empty text when it cannot be read or does not fit.
  int (*getCurrentDir)(char* buffer);
  // 10 to 12. Folder search: the names of one folder that match the path's last component
  //    ('*', '?'), inside the archive that stands for the path or else on disk. first: a find
  //    handle (never -1) or -1; next: 0 on a hit, -1; close: 0, or -1 for a value that names
  //    no open search.
  int (*findFirst)(const char* pattern, FindRecord* record);
  int (*findNext)(int find, FindRecord* record);
  int (*findClose)(int find);
  // 13 to 18. The decoders' stream: each passes its arguments to slot 3, 4, 5, 6, 7 or 2 and
  //    returns that slot's result unchanged.
  long long (*streamTell)(FileHandle handle);
  int (*streamSeek)(FileHandle handle, long long offset, int origin);
  long long (*streamRead)(void* buffer, size_t size, size_t count, FileHandle handle);
  int (*streamEof)(FileHandle handle);
  int (*streamIdle)(FileHandle handle);
  int (*streamClose)(FileHandle handle);
  // 19 to 24. The same six over a block of memory (OpenMemoryStream): seeks clamp to the
  //    block (another origin gives -1); reads take whole items, like a plain file; always
  //    idle. Their handles have the files' form but name a table of their own.
  long long (*memoryTell)(FileHandle handle);
  int (*memorySeek)(FileHandle handle, long long offset, int origin);
  long long (*memoryRead)(void* buffer, size_t size, size_t count, FileHandle handle);
  int (*memoryEof)(FileHandle handle);
  int (*memoryIdle)(FileHandle handle);
  int (*memoryClose)(FileHandle handle);
};

FileFunctionTable* GetFileFunctionTable();  // the kit's one table
