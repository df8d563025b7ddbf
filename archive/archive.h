// The data archive reader: everything of it in one include.
#pragma once
#include "archive/archive_container.h"  // records, ArchiveObject, opening and closing
#include "archive/archive_discovery.h"  // which archive stands for a path
#include "archive/archive_file.h"       // the file functions behind the kit's table
#include "archive/archive_find.h"       // folder search with wildcards
#include "archive/archive_key.h"        // the key and scrambling
#include "archive/archive_lookup.h"     // paths inside an archive
#include "archive/archive_stream.h"     // reading one archived file
#include "archive/archive_table.h"      // archives opened once, shared by path
#include "archive/full_path.h"          // one absolute form per location
#include "archive/lz_decode.h"          // compressed entries
