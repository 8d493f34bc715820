#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the web page in headless Chromium: its size, its time until it is ready to type
into against a bare page with one input box, the cost of one keystroke, and how long the
page's thread stops while Listen's decoder takes a block of sound, above all for the look
at the last 150 s once a frame's closing RS30 is heard.

Usage: web_bench.py PAGE [LOADS]
The test recording generator is KAVRIN_MAKE_RECORDING, else tests/make_recording.js in the
page's build tree.
"""

import base64
import os
import statistics
import subprocess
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


# Listen's decoder fed as the worklet feeds it: blocks of 2048 samples at 48 kHz, here 683 at
# the recording's 16 kHz, each feed timed; after the recording, noise at its level until the
# decoder's whole-window analysis (240 s of sound) has run too.
LIVE_FEEDS = """
const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
const pcm = new Int16Array(bytes.buffer, 44, (bytes.length - 44) >> 1);
const rate = 16000;
const sound = new Float32Array(pcm.length + 100 * rate);
let energy = 0;
for (let i = 0; i < pcm.length; ++i) {
  sound[i] = pcm[i] / 32768;
  if (i < 10 * rate)
    energy += sound[i] * sound[i];
}
const level = Math.sqrt(energy / (10 * rate)) * Math.sqrt(12);
let seed = 7;
for (let i = pcm.length; i < sound.length; ++i) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  sound[i] = level * (seed / 2147483648 - 0.5);
}
const decoder = new Module.Decoder(rate, true, '', Date.now());
const feeds = [];
let frameFeed = null;
for (let at = 0; at + 683 <= sound.length; at += 683) {
  const start = performance.now();
  decoder.feed(sound.subarray(at, at + 683));
  const events = decoder.takeEvents();
  const ms = performance.now() - start;
  feeds.push(ms);
  if (events.some((e) => e.kind === 'text' && !e.provisional && e.heard !== null) && frameFeed === null)
    frameFeed = { ms, at: (at + 683) / rate };
}
decoder.delete();
const sorted = [...feeds].sort((a, b) => a - b);
const frameIndex = frameFeed === null ? -1 : Math.round(frameFeed.at * rate / 683) - 1;
const others = feeds.filter((_, i) => i !== frameIndex).sort((a, b) => a - b);
return { frame: frameFeed, median: sorted[sorted.length >> 1], longestOther: others[others.length - 1],
         over100: feeds.filter((ms) => ms > 100).length, feeds: feeds.length };
"""


# The same sound through Listen's worker as the page starts it, fed by a worker of the bench's
# own in the worklet's place (as fast as it decodes, not in real time), while the page's thread
# only takes the events and ticks a timer: its longest stop between ticks, and its long tasks.
LIVE_WORKER = LIVE_FEEDS[:LIVE_FEEDS.index('const decoder')] + """
const done = arguments[arguments.length - 1];
const feeder = `onmessage = (m) => {
  const { sound, port } = m.data;
  for (let at = 0; at + 683 <= sound.length; at += 683)
    port.postMessage(sound.slice(at, at + 683));
  port.postMessage('end');
};`;
let frameAt = null;
let longest = 0;
const gaps = [];
let ticking = true;
let last = performance.now();
const tick = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  gaps.push(now - last);
  last = now;
  if (ticking)
    setTimeout(tick, 1);
};
const longTasks = [];
const observer = typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes.includes('longtask')
  ? new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration))) : null;
const started = performance.now();
window.kavrinListenWorker(Module, rate, Date.now(), (events) => {
  if (frameAt === null && events.some((e) => e.kind === 'text' && !e.provisional && e.heard !== null))
    frameAt = (performance.now() - started) / 1000;
}, () => {}).then((decoder) => {
  decoder.onMark(() => {
    ticking = false;
    if (observer !== null)
      observer.disconnect();
    decoder.finish().then(() => done({ longest, p99: gaps.sort((a, b) => a - b)[Math.floor(gaps.length * 0.99)], ticks: gaps.length, longTasks, frameAt, seconds: (performance.now() - started) / 1000 }));
  });
  const feeding = new Worker('data:text/javascript;base64,' + btoa(feeder));
  feeding.postMessage({ sound, port: decoder.port }, [decoder.port, sound.buffer]);
  if (observer !== null)
    observer.observe({ entryTypes: ['longtask'] });
  last = performance.now();
  tick();
}, (error) => done({ error: String(error) }));
"""


def live_pauses(driver, page):
    generator = os.environ.get('KAVRIN_MAKE_RECORDING') or os.path.join(os.path.dirname(page), '..', 'tests',
                                                                          'make_recording.js')
    folder = tempfile.mkdtemp(prefix='kavrin-bench-live-')
    recording = os.path.join(folder, 'live.wav')
    subprocess.run([os.environ.get('KAVRIN_NODE', 'node'), generator, recording, 'rate=16000', 'wpm=20', 'lead=130'],
                   check=True, capture_output=True)
    with open(recording, 'rb') as f:
        packed = base64.b64encode(f.read()).decode()
    driver.get('file://' + page)
    WebDriverWait(driver, 20).until(lambda d: d.execute_script('return window.kavrinReady !== undefined'))
    driver.set_script_timeout(900)  # live decoding is about real time / 5 here
    return ([driver.execute_script(LIVE_FEEDS, packed) for _ in range(2)],
            [driver.execute_async_script(LIVE_WORKER, packed) for _ in range(2)])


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
        live = live_pauses(driver, page)
    finally:
        driver.quit()

    page_ms, bare_ms = statistics.median(page_times), statistics.median(bare_times)
    print('page size: %d bytes (goal at most 400 KB = 409600)' % os.path.getsize(page))
    print('ready to type: page %.1f ms, bare page %.1f ms, ratio %.2f (goal 2.5); medians of %d loads'
          % (page_ms, bare_ms, page_ms / bare_ms, loads))
    print('one keystroke, decode of all 16 and repaint work: %.3f ms (goal under 16 ms)' % work)
    print('real key to the next drawn frame: median %.1f ms, worst %.1f ms' % (statistics.median(frames), max(frames)))
    on_page, in_worker = live
    for run in on_page:
        frame = run['frame']
        print('Listen, the page\'s thread stopped by one block of sound: the frame\'s look at 150 s %s, '
              'longest other %.0f ms, median %.2f ms; %d of %d blocks over 100 ms (goal none over 100 ms)'
              % ('%.0f ms (given %.0f s into the sound)' % (frame['ms'], frame['at']) if frame else 'not given',
                 run['longestOther'], run['median'], run['over100'], run['feeds']))
    for run in in_worker:
        if 'error' in run:
            print('Listen in its worker: could not start (%s)' % run['error'])
            continue
        print('Listen in its worker, the same sound: the page\'s thread\'s longest stop %.1f ms (99th percentile '
              '%.1f ms of %d timer ticks), %d long tasks (over 50 ms) of at most %.0f ms; the frame came %s, all decoded in %.1f s'
              % (run['longest'], run['p99'], run['ticks'], len(run['longTasks']), max(run['longTasks'], default=0),
                 '%.1f s into the run' % run['frameAt'] if run['frameAt'] is not None else 'never', run['seconds']))


if __name__ == '__main__':
    main()
