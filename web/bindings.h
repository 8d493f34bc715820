// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the page's bindings share.

#include "received/reader.h"

#include <emscripten/val.h>

#include <cstddef>

/// A frame as the page fills it from box `box`: {plan, received (UTC parts or null),
/// receivedText, rawLine, line}.
emscripten::val FrameEntry(const received::Frame &frame, std::size_t box);
