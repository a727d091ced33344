// libarchive, opened on the first archive only it can read (7z, RAR 5, tar): it brings
// libxml2 and ICU, which no other part of the program needs. Include this instead of the
// libarchive headers; calls then read as if libarchive were linked.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "platform/LazyLibrary.h"

extern LazyLibrary archiveLibrary;

#define archive_entry_filetype VREL_LAZY_FUNCTION(archiveLibrary, archive_entry_filetype)
#define archive_entry_pathname VREL_LAZY_FUNCTION(archiveLibrary, archive_entry_pathname)
#define archive_entry_pathname_utf8 VREL_LAZY_FUNCTION(archiveLibrary, archive_entry_pathname_utf8)
#define archive_entry_size VREL_LAZY_FUNCTION(archiveLibrary, archive_entry_size)
#define archive_entry_size_is_set VREL_LAZY_FUNCTION(archiveLibrary, archive_entry_size_is_set)
#define archive_read_data VREL_LAZY_FUNCTION(archiveLibrary, archive_read_data)
#define archive_read_free VREL_LAZY_FUNCTION(archiveLibrary, archive_read_free)
#define archive_read_new VREL_LAZY_FUNCTION(archiveLibrary, archive_read_new)
#define archive_read_next_header VREL_LAZY_FUNCTION(archiveLibrary, archive_read_next_header)
#define archive_read_open_filename VREL_LAZY_FUNCTION(archiveLibrary, archive_read_open_filename)
#define archive_read_open_memory VREL_LAZY_FUNCTION(archiveLibrary, archive_read_open_memory)
#define archive_read_support_filter_bzip2 VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_filter_bzip2)
#define archive_read_support_filter_gzip VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_filter_gzip)
#define archive_read_support_filter_xz VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_filter_xz)
#define archive_read_support_filter_zstd VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_filter_zstd)
#define archive_read_support_format_7zip VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_format_7zip)
#define archive_read_support_format_rar VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_format_rar)
#define archive_read_support_format_rar5 VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_format_rar5)
#define archive_read_support_format_tar VREL_LAZY_FUNCTION(archiveLibrary, archive_read_support_format_tar)
