# SPDX-License-Identifier: GPL-3.0-or-later
# The web page is downloaded whole and must stay within LIMIT bytes.
# Usage: cmake -DPAGE=kavrin-telemetry.html -DLIMIT=409600 -P web_size_test.cmake
file(SIZE ${PAGE} size)
math(EXPR left "${LIMIT} - ${size}")
if(size GREATER LIMIT)
    message(FATAL_ERROR "${PAGE} is ${size} bytes, over the limit of ${LIMIT} by ${left}")
endif()
message(STATUS "${PAGE} is ${size} bytes, ${left} within the limit of ${LIMIT}")
