// The text screen library: eight pages of character cells with, per page, a
// text window, an attribute and a cursor (see the module headers).
#pragma once
#include "textlib/adapter.h"
#include "textlib/box.h"
#include "textlib/cursor.h"
#include "textlib/disppage.h"
#include "textlib/putc.h"
#include "textlib/readscr.h"
#include "textlib/scrinit.h"
#include "textlib/scroll.h"
#include "textlib/scrollc.h"
