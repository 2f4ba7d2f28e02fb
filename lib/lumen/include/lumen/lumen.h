#pragma once
// The whole graphics library.

#include <lumen/anim.h>
#include <lumen/bar.h>
#include <lumen/canvas.h>
#include <lumen/core.h>
#include <lumen/display.h>
#include <lumen/font.h>
#include <lumen/fs.h>
#include <lumen/group.h>
#include <lumen/image.h>
#include <lumen/image_desc.h>
#include <lumen/label.h>
#include <lumen/obj.h>
#include <lumen/qrcode.h>
#include <lumen/style.h>
#include <lumen/timer.h>
#include <lumen/types.h>
