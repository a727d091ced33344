// DjVuLibre, opened when the first DjVu document is: a C++ library whose 1,700 start-up
// relocations against libstdc++ every run of the program would otherwise pay. Include this
// instead of the DjVuLibre headers; calls then read as if the library were linked.
#pragma once

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include "platform/LazyLibrary.h"

// Each macro below swaps a library name for a lookup through this one object, so code that
// includes this header needs no DjVuLibre symbol at link time for the listed functions. The
// library's own headers have to be included before the macros, or their prototypes would be
// rewritten too. A function called without an entry here becomes an ordinary external reference
// again.
extern LazyLibrary djvuLibrary;

// A macro's own name is not expanded again inside its expansion, so a macro can bear the name of
// the function it passes on.
#define ddjvu_anno_get_hyperlinks VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_anno_get_hyperlinks)
#define ddjvu_context_create VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_context_create)
#define ddjvu_document_create VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_create)
#define ddjvu_document_create_by_filename_utf8 VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_create_by_filename_utf8)
// The library header defines ddjvu_document_get_fileinfo as a macro that adds the struct size and
// calls this _imp function, so the _imp name is the one to list. Page info works the same way.
#define ddjvu_document_get_fileinfo_imp VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_get_fileinfo_imp)
#define ddjvu_document_get_filenum VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_get_filenum)
#define ddjvu_document_get_outline VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_get_outline)
#define ddjvu_document_get_pageanno VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_get_pageanno)
#define ddjvu_document_get_pageinfo_imp VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_get_pageinfo_imp)
#define ddjvu_document_get_pagenum VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_get_pagenum)
#define ddjvu_document_get_pagetext VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_get_pagetext)
// The release and decoding_done/decoding_error calls for documents and pages are header macros
// built on the job functions, so the job entries are needed although the engine does not name
// them.
#define ddjvu_document_job VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_document_job)
#define ddjvu_format_create VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_format_create)
#define ddjvu_format_release VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_format_release)
#define ddjvu_format_set_gamma VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_format_set_gamma)
#define ddjvu_format_set_row_order VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_format_set_row_order)
#define ddjvu_job_release VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_job_release)
#define ddjvu_job_status VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_job_status)
#define ddjvu_message_peek VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_message_peek)
#define ddjvu_message_pop VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_message_pop)
#define ddjvu_message_wait VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_message_wait)
#define ddjvu_miniexp_release VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_miniexp_release)
#define ddjvu_page_create_by_pageno VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_page_create_by_pageno)
#define ddjvu_page_get_initial_rotation VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_page_get_initial_rotation)
#define ddjvu_page_get_type VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_page_get_type)
#define ddjvu_page_job VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_page_job)
#define ddjvu_page_render VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_page_render)
#define ddjvu_page_set_rotation VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_page_set_rotation)
#define ddjvu_stream_close VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_stream_close)
#define ddjvu_stream_write VREL_LAZY_FUNCTION(djvuLibrary, ddjvu_stream_write)
// miniexp_car, miniexp_cdr and miniexp_consp are inline in the library header and need no entry;
// the functions from here on are exported ones.
#define miniexp_cdddr VREL_LAZY_FUNCTION(djvuLibrary, miniexp_cdddr)
#define miniexp_cddr VREL_LAZY_FUNCTION(djvuLibrary, miniexp_cddr)
#define miniexp_nth VREL_LAZY_FUNCTION(djvuLibrary, miniexp_nth)
#define miniexp_stringp VREL_LAZY_FUNCTION(djvuLibrary, miniexp_stringp)
#define miniexp_to_name VREL_LAZY_FUNCTION(djvuLibrary, miniexp_to_name)
#define miniexp_to_str VREL_LAZY_FUNCTION(djvuLibrary, miniexp_to_str)
