#pragma once
// Image objects: show a ".bin" file, a picture in memory or a canvas, optionally scaled
// (nearest neighbour), with opacity, recolour and blend mode from the style.

#include <lumen/image_desc.h>
#include <lumen/obj.h>

extern const LumenClass lumen_image_class;

/** An empty image, sized to its picture by default. */
LumenObj* lumen_image_alloc(LumenObj* parent);
/**
 * Loads a ".bin" file through the file driver. On failure the image shows the built-in error
 * glyph and the result is false.
 */
bool lumen_image_set_src_file(LumenObj* image, const char* path);
/** Shows a picture in memory; it is not copied and must outlive its use. */
void lumen_image_set_src_desc(LumenObj* image, const LumenImageDesc* desc);
void lumen_image_clear_src(LumenObj* image);
/** The picture shown, or null. */
const LumenImageDesc* lumen_image_get_desc(const LumenObj* image);
/** Scale in 1/256 (256 = original size) for each axis; the content size scales with it. */
void lumen_image_set_scale(LumenObj* image, uint32_t scale_x, uint32_t scale_y);
