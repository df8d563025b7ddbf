// The data archive reader: everything of it in one include.
#pragma once
#include "archive/archive_container.h"  // records, ArchiveObject, opening and closing
#include "archive/archive_key.h"        // the key and scrambling
#include "archive/archive_lookup.h"     // paths inside an archive
#include "archive/lz_decode.h"          // compressed entries
