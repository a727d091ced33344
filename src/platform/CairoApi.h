// cairo, opened on the first drawing (text, GDI+ graphics, raster sheets): Debian's build
// brings the X11 client libraries, eleven in all, which reading documents and listing their
// pages never need. Include this instead of the cairo headers; calls then read as if cairo
// were linked.
#pragma once

#include <cairo-ft.h>
#include <cairo.h>

#include "platform/LazyLibrary.h"

// Routes the cairo calls listed below through one shared lazy library object. Each macro replaces
// a cairo function's name with a lookup through that object, so callers keep cairo's own spelling
// and argument lists. The real headers are included first because the macros would otherwise
// rewrite cairo's declarations as well. The specialization between the two parts sets what a
// status-returning call reports when the library is missing, so the usual cairo error checks also
// cover that case.
extern LazyLibrary cairoLibrary;

// Without cairo every object fails to be made: statuses say so instead of "success" (0).
template <>
struct lazy_detail::MissingResult<cairo_status_t> {
    // CAIRO_STATUS_SUCCESS is 0, so a zeroed result would read as a working context or surface.
    // The specialization has to be seen before the first use that needs a missing result for
    // cairo_status_t, which is why it stands above the macros.
    static cairo_status_t Value() { return CAIRO_STATUS_NO_MEMORY; }
};

// The macro has the same name as the function it wraps. This works because the preprocessor does
// not expand a name again inside its own expansion. The macros take no parameters, so a bare
// mention of the name, such as passing the function as a callback, is replaced too. A cairo
// function without a line here would still compile, but as a direct reference that needs cairo at
// link time, so add a line before calling a new one.
#define cairo_clip VREL_LAZY_FUNCTION(cairoLibrary, cairo_clip)
#define cairo_create VREL_LAZY_FUNCTION(cairoLibrary, cairo_create)
#define cairo_destroy VREL_LAZY_FUNCTION(cairoLibrary, cairo_destroy)
#define cairo_device_to_user_distance VREL_LAZY_FUNCTION(cairoLibrary, cairo_device_to_user_distance)
#define cairo_fill VREL_LAZY_FUNCTION(cairoLibrary, cairo_fill)
#define cairo_font_face_destroy VREL_LAZY_FUNCTION(cairoLibrary, cairo_font_face_destroy)
// Returns a cairo_status_t, so a missing library shows up as CAIRO_STATUS_NO_MEMORY. After a
// failed status the data is not attached and its destroy callback will not run, so the caller
// still has to release it.
#define cairo_font_face_set_user_data VREL_LAZY_FUNCTION(cairoLibrary, cairo_font_face_set_user_data)
#define cairo_font_options_create VREL_LAZY_FUNCTION(cairoLibrary, cairo_font_options_create)
#define cairo_font_options_destroy VREL_LAZY_FUNCTION(cairoLibrary, cairo_font_options_destroy)
#define cairo_font_options_set_antialias VREL_LAZY_FUNCTION(cairoLibrary, cairo_font_options_set_antialias)
#define cairo_font_options_set_hint_metrics VREL_LAZY_FUNCTION(cairoLibrary, cairo_font_options_set_hint_metrics)
#define cairo_font_options_set_hint_style VREL_LAZY_FUNCTION(cairoLibrary, cairo_font_options_set_hint_style)
// Declared in cairo-ft.h, not cairo.h. The FreeType face must stay alive as long as cairo may use
// the font face made from it.
#define cairo_ft_font_face_create_for_ft_face VREL_LAZY_FUNCTION(cairoLibrary, cairo_ft_font_face_create_for_ft_face)
#define cairo_ft_font_face_set_synthesize VREL_LAZY_FUNCTION(cairoLibrary, cairo_ft_font_face_set_synthesize)
#define cairo_get_source VREL_LAZY_FUNCTION(cairoLibrary, cairo_get_source)
#define cairo_identity_matrix VREL_LAZY_FUNCTION(cairoLibrary, cairo_identity_matrix)
#define cairo_image_surface_create VREL_LAZY_FUNCTION(cairoLibrary, cairo_image_surface_create)
// The surface draws straight into the caller's pixels and does not own them, so the buffer must
// outlive the surface.
#define cairo_image_surface_create_for_data VREL_LAZY_FUNCTION(cairoLibrary, cairo_image_surface_create_for_data)
#define cairo_image_surface_get_data VREL_LAZY_FUNCTION(cairoLibrary, cairo_image_surface_get_data)
#define cairo_image_surface_get_format VREL_LAZY_FUNCTION(cairoLibrary, cairo_image_surface_get_format)
#define cairo_image_surface_get_stride VREL_LAZY_FUNCTION(cairoLibrary, cairo_image_surface_get_stride)
#define cairo_line_to VREL_LAZY_FUNCTION(cairoLibrary, cairo_line_to)
// The matrix calls fill a struct owned by the caller and return nothing, so they cannot report
// failure. cairo_matrix_invert is the exception, with a status.
#define cairo_matrix_init VREL_LAZY_FUNCTION(cairoLibrary, cairo_matrix_init)
#define cairo_matrix_init_translate VREL_LAZY_FUNCTION(cairoLibrary, cairo_matrix_init_translate)
#define cairo_matrix_invert VREL_LAZY_FUNCTION(cairoLibrary, cairo_matrix_invert)
#define cairo_matrix_multiply VREL_LAZY_FUNCTION(cairoLibrary, cairo_matrix_multiply)
#define cairo_matrix_transform_point VREL_LAZY_FUNCTION(cairoLibrary, cairo_matrix_transform_point)
#define cairo_move_to VREL_LAZY_FUNCTION(cairoLibrary, cairo_move_to)
#define cairo_paint VREL_LAZY_FUNCTION(cairoLibrary, cairo_paint)
#define cairo_pattern_create_for_surface VREL_LAZY_FUNCTION(cairoLibrary, cairo_pattern_create_for_surface)
#define cairo_pattern_destroy VREL_LAZY_FUNCTION(cairoLibrary, cairo_pattern_destroy)
#define cairo_pattern_set_extend VREL_LAZY_FUNCTION(cairoLibrary, cairo_pattern_set_extend)
#define cairo_pattern_set_filter VREL_LAZY_FUNCTION(cairoLibrary, cairo_pattern_set_filter)
#define cairo_pattern_set_matrix VREL_LAZY_FUNCTION(cairoLibrary, cairo_pattern_set_matrix)
#define cairo_rectangle VREL_LAZY_FUNCTION(cairoLibrary, cairo_rectangle)
#define cairo_reset_clip VREL_LAZY_FUNCTION(cairoLibrary, cairo_reset_clip)
#define cairo_restore VREL_LAZY_FUNCTION(cairoLibrary, cairo_restore)
#define cairo_save VREL_LAZY_FUNCTION(cairoLibrary, cairo_save)
#define cairo_scale VREL_LAZY_FUNCTION(cairoLibrary, cairo_scale)
#define cairo_set_antialias VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_antialias)
#define cairo_set_dash VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_dash)
#define cairo_set_font_face VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_font_face)
#define cairo_set_font_options VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_font_options)
#define cairo_set_font_size VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_font_size)
#define cairo_set_line_cap VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_line_cap)
#define cairo_set_line_width VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_line_width)
#define cairo_set_matrix VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_matrix)
#define cairo_set_operator VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_operator)
#define cairo_set_source VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_source)
#define cairo_set_source_rgb VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_source_rgb)
#define cairo_set_source_rgba VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_source_rgba)
#define cairo_set_source_surface VREL_LAZY_FUNCTION(cairoLibrary, cairo_set_source_surface)
#define cairo_show_glyphs VREL_LAZY_FUNCTION(cairoLibrary, cairo_show_glyphs)
#define cairo_status VREL_LAZY_FUNCTION(cairoLibrary, cairo_status)
#define cairo_stroke VREL_LAZY_FUNCTION(cairoLibrary, cairo_stroke)
#define cairo_surface_destroy VREL_LAZY_FUNCTION(cairoLibrary, cairo_surface_destroy)
// Flush before touching a surface's pixels directly and mark it dirty afterwards; otherwise
// pending drawing or cached contents may not match the memory.
#define cairo_surface_flush VREL_LAZY_FUNCTION(cairoLibrary, cairo_surface_flush)
#define cairo_surface_mark_dirty VREL_LAZY_FUNCTION(cairoLibrary, cairo_surface_mark_dirty)
#define cairo_surface_status VREL_LAZY_FUNCTION(cairoLibrary, cairo_surface_status)
#define cairo_translate VREL_LAZY_FUNCTION(cairoLibrary, cairo_translate)
