#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the web page in headless Chromium: its size, its time until it is ready to type
into against a bare page with one input box, and the cost of one keystroke.

Usage: web_bench.py PAGE [LOADS]
"""

import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
import headless_chromium  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import WebDriverWait

# The floor: a page with one focused input box, marked ready the same way.
BARE_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Bare</title></head>
<body><input id="box" type="text">
<script>document.getElementById('box').focus(); window.kavrinReady = performance.now();</script>
</body></html>
"""

# Decode and repaint as one keystroke does, many times over: the input event's handler, then
# the style and layout that the browser must do before it can paint the result.
KEYSTROKE_WORK = """
const box = document.getElementById('Text1(0)');
const decoded = document.getElementById('Text2(0)');
const values = ['1', '12', '120', '12', '1', '17', '176', '17'];
const rounds = arguments[0];
const start = performance.now();
for (let i = 0; i < rounds; ++i) {
  box.value = values[i % values.length];
  box.dispatchEvent(new Event('input'));
  getComputedStyle(decoded).backgroundColor;
  document.body.getBoundingClientRect();
}
return (performance.now() - start) / rounds;
"""

# From a real key's event time to the first frame drawn after it.
FRAME_PROBE = """
window.keyToFrame = [];
document.addEventListener('keydown', (event) => {
  const pressed = event.timeStamp;
  requestAnimationFrame(() => setTimeout(() => window.keyToFrame.push(performance.now() - pressed), 0));
}, true);
"""


def ready_time(driver, path):
    driver.get('file://' + path)
    WebDriverWait(driver, 20).until(lambda d: d.execute_script('return window.kavrinReady !== undefined'))
    return driver.execute_script('return window.kavrinReady')


def main():
    page = os.path.abspath(sys.argv[1])
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    bare = os.path.join(tempfile.mkdtemp(prefix='kavrin-bare-'), 'bare.html')
    with open(bare, 'w') as f:
        f.write(BARE_PAGE)

    driver = headless_chromium.start('kavrin-bench-')
    try:
        ready_time(driver, page)  # warm the browser itself once
        ready_time(driver, bare)
        page_times, bare_times = [], []
        for _ in range(loads):  # interleaved, so that both see the same machine
            page_times.append(ready_time(driver, page))
            bare_times.append(ready_time(driver, bare))

        ready_time(driver, page)
        work = statistics.median(driver.execute_script(KEYSTROKE_WORK, 400) for _ in range(5))
        driver.execute_script(FRAME_PROBE)
        for key in '120' * 10:
            ActionChains(driver).send_keys(key).perform()
        WebDriverWait(driver, 10).until(lambda d: d.execute_script('return window.keyToFrame.length') >= 30)
        frames = driver.execute_script('return window.keyToFrame')
    finally:
        driver.quit()

    page_ms, bare_ms = statistics.median(page_times), statistics.median(bare_times)
    print('page size: %d bytes (goal at most 400 KB = 409600)' % os.path.getsize(page))
    print('ready to type: page %.1f ms, bare page %.1f ms, ratio %.2f (goal 2.5); medians of %d loads'
          % (page_ms, bare_ms, page_ms / bare_ms, loads))
    print('one keystroke, decode of all 16 and repaint work: %.3f ms (goal under 16 ms)' % work)
    print('real key to the next drawn frame: median %.1f ms, worst %.1f ms' % (statistics.median(frames), max(frames)))


if __name__ == '__main__':
    main()
