// SPDX-License-Identifier: GPL-3.0-or-later
// Listen: the sound input decoded as it comes, through an AudioWorklet, in a small view that
// shows the tone, the SNR, the speed and the text; each frame heard fills the boxes.

// The worklet hands the input on in blocks of mono samples (512, about 11 ms, so that a block
// adds little to how soon a character shows): to the decoder's worker through
// the port it is given, else (null) to the page; until told which, it keeps them. It comes from
// a data: URL, the one source a worklet may have on a file:// page (blob: is refused there).
const listenWorklet = `registerProcessor('kavrin-listen', class extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(512);
    this.at = 0;
    this.out = null;
    this.held = [];
    this.port.onmessage = (message) => {
      this.out = message.data === null ? this.port : message.data;
      for (const block of this.held)
        this.out.postMessage(block, [block.buffer]);
      this.held = null;
    };
  }
  process(inputs) {
    const input = inputs[0];
    const count = input.length > 0 ? input[0].length : 0;
    for (let i = 0; i < count; ++i) {
      let sum = 0;
      for (const channel of input) sum += channel[i];
      this.block[this.at++] = sum / input.length;
      if (this.at === this.block.length) {
        if (this.out === null)
          this.held.push(this.block);
        else
          this.out.postMessage(this.block, [this.block.buffer]);
        this.block = new Float32Array(512);
        this.at = 0;
      }
    }
    return true;
  }
});`;

// The decoder's worker: the page's own core (the glue's text and the compiled module) run on a
// thread of its own, so that a whole analysis, a second or more, never stops the page. Blocks
// come straight from the worklet; events go back to the page.
const listenWorker = `'use strict';
let decoder = null;
let sound = false;
const feed = (block) => {
  if (decoder === null)
    return;
  if (!sound) {
    sound = true;
    postMessage({ sound: true });
  }
  decoder.feed(block);
  const events = decoder.takeEvents();
  if (events.length > 0)
    postMessage({ events });
};
// Blocks that came while the decoder was busy (a slow moment on a loaded machine) are read
// together, with one live look for them all, so that it catches up at once, not look by look.
let pending = [];
const feedPending = () => {
  if (pending.length === 0)
    return;
  let block = pending[0];
  if (pending.length > 1) {
    block = new Float32Array(pending.reduce((sum, b) => sum + b.length, 0));
    let at = 0;
    for (const b of pending) {
      block.set(b, at);
      at += b.length;
    }
  }
  pending = [];
  feed(block);
};
const take = (block) => {
  if (pending.push(block) === 1)
    setTimeout(feedPending, 0);
};
onmessageerror = () => postMessage({ failed: 'the decoder could not be passed to the worker' });
onmessage = (message) => {
  const order = message.data;
  if (order.glue !== undefined) {
    self.Module = {
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(order.core, imports).then((instance) => receive(instance, order.core),
                                                            (error) => postMessage({ failed: String(error) }));
        return {};
      },
      onRuntimeInitialized: () => {
        decoder = new self.Module.Decoder(order.rate, true, '', order.startMs);
        // A mark among the blocks is answered once all before it are decoded.
        order.blocks.onmessage = (block) => {
          if (block.data instanceof Float32Array) {
            take(block.data);
          } else {
            feedPending();
            postMessage({ mark: block.data });
          }
        };
        postMessage({ ready: true });
      } };
    (0, eval)(order.glue);
  } else if (order.finish && decoder !== null) {
    order.blocks = null;
    feedPending();
    decoder.finish();
    const events = decoder.takeEvents();
    decoder.delete();
    decoder = null;
    postMessage({ events, finished: true });
  }
};`;

// The view: readouts, the text as it comes, the lines said aloud, and Start/Stop and Close.
const listenView = (controls) => {
  const view = controls.make('section', 'listen hidden', document.body, 'Listen');
  view.setAttribute('aria-labelledby', 'ListenTitle');
  const title = controls.make('h2', 'title', view, 'ListenTitle');
  title.textContent = 'Listen';
  const status = controls.make('p', 'status', view, 'ListenStatus');
  const live = controls.make('p', 'live', view, 'ListenLive');
  const readouts = controls.make('dl', 'readouts', view);
  const readout = (name, id) => {
    controls.make('dt', '', readouts).textContent = name;
    const value = controls.make('dd', '', readouts, id);
    value.textContent = '\u2013';
    return value;
  };
  const tone = readout('Tone', 'ListenTone');
  const snr = readout('SNR', 'ListenSnr');
  const speed = readout('Speed', 'ListenSpeed');
  const label = controls.make('div', 'label', view, 'ListenTextLabel');
  label.textContent = 'Received text:';
  const text = controls.make('pre', 'received', view, 'ListenText');
  text.setAttribute('aria-labelledby', 'ListenTextLabel');
  text.tabIndex = 0;
  // Frames heard, stopping and a lost input are said; the text as it comes is not.
  const said = controls.make('div', 'said', view, 'ListenSaid');
  said.setAttribute('role', 'log');
  said.setAttribute('aria-live', 'polite');
  const actions = controls.make('div', 'actions', view);
  const button = (caption, id) => {
    const b = controls.make('button', '', actions, id);
    b.type = 'button';
    b.textContent = caption;
    return b;
  };
  return { view, status, live, tone, snr, speed, text, said, startStop: button('Stop', 'ListenStartStop'),
           close: button('Close', 'ListenClose') };
};

// What the input's refusal or loss means to a listener.
const inputProblem = (error) => {
  if (error && error.name === 'NotAllowedError')
    return 'The browser did not allow the sound input; listening stopped. Allow this page the microphone, then Start.';
  if (error && (error.name === 'NotFoundError' || error.name === 'OverconstrainedError'))
    return 'No sound input was found; listening stopped.';
  return 'The sound input could not be opened (' + (error && error.message ? error.message : error) + '); listening stopped.';
};

// The sound input with the browser's voice processing off (it is tuned for speech and would
// bend a weak tone), in a context with the worklet loaded; all of it let go on a failure.
// The context is made before anything is awaited, while the key or click that asked for it
// still lets the page play: a context made later starts suspended and stays so.
const openInput = async () => {
  const context = new AudioContext();
  let stream = null;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: {
      echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    await context.audioWorklet.addModule('data:text/javascript;base64,' + btoa(listenWorklet));
    return { context, stream };
  } catch (error) {
    if (stream !== null)
      stream.getTracks().forEach((t) => t.stop());
    context.close();
    throw error;
  }
};

// A browser whose audio cannot start (with no sound output, say) keeps the context suspended
// and gives nothing: after this long without a block the listener is told.
const silenceMs = 3000;

// The decoder on the page's thread, where no worker can be made: blocks from the worklet's
// port, events at once.
const pageDecoder = (core, rate, startMs, heard, sound) => {
  const decoder = new core.Decoder(rate, true, '', startMs);
  return {
    port: null,
    feed: (block) => {
      sound();
      decoder.feed(block);
      heard(decoder.takeEvents());
    },
    finish: async () => {
      decoder.finish();
      heard(decoder.takeEvents());
      decoder.delete();
    },
  };
};

// A worker not running its decoder this long after it was given the core never will (a
// browser may make one and never run its script): the page decodes instead.
const workerStartMs = 4000;

// The decoder in its worker, once running there: the port for the worklet's blocks; it is
// refused (and the page decodes) if the browser will not make or run the worker, or it does
// not start within workerStartMs, and a worker that fails later is `broken`.
const workerDecoder = (core, rate, startMs, heard, sound, broken = () => {}) => new Promise((resolve, reject) => {
  const glue = document.getElementById('Glue');
  if (typeof Worker === 'undefined' || glue === null) {
    reject(new Error('no worker'));
    return;
  }
  const worker = new Worker('data:text/javascript;base64,' + btoa(listenWorker));
  const channel = new MessageChannel();
  let finished = null;
  let marked = null;
  let ready = false;
  let starting = null;
  const fail = (why) => {
    clearTimeout(starting);
    worker.terminate();
    if (!ready)
      reject(new Error(why));
    else if (finished !== null)
      finished();
    else
      broken(why);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    fail(event.message || 'the worker failed');
  };
  worker.onmessage = (message) => {
    const reply = message.data;
    if (reply.failed !== undefined) {
      fail(reply.failed);
      return;
    }
    if (reply.ready) {
      clearTimeout(starting);
      ready = true;
      resolve({
        port: channel.port2,
        feed: () => {},
        onMark: (then) => {
          marked = then;
        },
        finish: () => new Promise((done) => {
          finished = done;
          worker.postMessage({ finish: true });
        }),
      });
    }
    if (reply.sound)
      sound();
    if (reply.mark !== undefined && marked !== null)
      marked(reply.mark);
    if (reply.events !== undefined)
      heard(reply.events);
    if (reply.finished) {
      worker.terminate();
      finished();
    }
  };
  window.kavrinCore.then((module) => {
    worker.postMessage({ glue: glue.textContent, core: module, rate, startMs, blocks: channel.port1 }, [channel.port1]);
    starting = setTimeout(() => fail('the worker did not start'), workerStartMs);
  });
});
window.kavrinListenWorker = workerDecoder;

// The sound input, its worklet and the decoder, from start to stop; `silent(true)` when no
// sound has come for silenceMs, `silent(false)` when it comes after that.
const listening = async (core, heard, ended, silent) => {
  const { context, stream } = await openInput();
  const source = context.createMediaStreamSource(stream);
  const node = new AudioWorkletNode(context, 'kavrin-listen', { numberOfOutputs: 0 });
  // At once: the worklet keeps the blocks until it is told where they go, so that no sound
  // is lost while the worker starts.
  source.connect(node);
  let blocks = 0;
  let toldSilent = false;
  let stopped = false;
  const sound = () => {
    if (blocks++ === 0 && toldSilent)
      silent(false);
  };
  const startMs = Date.now();
  let decoder;
  try {
    decoder = await workerDecoder(core, context.sampleRate, startMs, heard, sound, (why) => stop(false, why));
  } catch (error) {
    decoder = pageDecoder(core, context.sampleRate, startMs, heard, sound);
  }
  node.port.onmessage = (message) => decoder.feed(message.data);
  node.port.postMessage(decoder.port, decoder.port === null ? [] : [decoder.port]);
  const silence = setTimeout(() => {
    if (blocks === 0) {
      toldSilent = true;
      silent(true);
    }
  }, silenceMs);
  const track = stream.getAudioTracks()[0];
  const name = track.label || 'default';
  const stop = async (lost, failure) => {
    if (stopped)
      return;
    stopped = true;
    clearTimeout(silence);
    node.port.onmessage = null;
    source.disconnect();
    stream.getTracks().forEach((t) => t.stop());
    context.close();
    if (failure === undefined)
      await decoder.finish();
    if (failure !== undefined)
      ended('The decoder failed (' + failure + '); listening stopped.');
    else
      ended(lost ? 'The sound input \u201c' + name + '\u201d was lost; listening stopped.' : 'Listening stopped.');
  };
  track.addEventListener('ended', () => stop(true));
  if (context.state === 'suspended')
    context.resume();
  return { name, rate: context.sampleRate, stop: () => stop(false) };
};

// What the decoder gives, into the view: the readouts, the characters as they come, each
// transmission's line; a frame fills the boxes (the focus stays where the listener is unless
// in a raw box) and is said.
const listenEvents = (parts, form1, fill) => {
  let live = '';
  let sayingNow = null; // the log's entry for lines said in this same moment
  const say = (line) => {
    parts.text.textContent += line + '\n';
    parts.text.scrollTop = parts.text.scrollHeight;
    // A log: each line added is said, the older ones stay for a reader's review. Lines of one
    // moment (the frame heard as listening stops) share an entry: entries added together reach
    // a screen reader in no set order.
    if (sayingNow !== null) {
      sayingNow.textContent += ' ' + line;
      return;
    }
    sayingNow = document.createElement('p');
    sayingNow.textContent = line;
    parts.said.append(sayingNow);
    setTimeout(() => (sayingNow = null), 0);
    while (parts.said.childElementCount > 20)
      parts.said.firstElementChild.remove();
  };
  const number = (value, digits) => value.toLocaleString(undefined, { maximumFractionDigits: digits, minimumFractionDigits: digits });
  const readouts = (hz, snrDb, wpm) => {
    parts.tone.textContent = number(hz, 0) + ' Hz';
    parts.snr.textContent = number(snrDb, 1) + ' dB';
    parts.speed.textContent = number(wpm, 0) + ' WPM';
  };
  const frameHeard = (event) => {
    const frame = event.heard;
    const at = form1.text1.includes(document.activeElement) ? document.activeElement : form1.text1[0];
    const when = frame.received === null ? event.moment
      : new Date(Date.UTC(frame.received.year, frame.received.month - 1, frame.received.day, frame.received.hour,
                          frame.received.minute, frame.received.second)).toLocaleTimeString();
    fill(frame.plan, frame.received, { kind: 3, name: 'sound input', position: Math.round(event.start * 1000) }, at,
         form1.text1.includes(document.activeElement), null, false);
    // What the fill did, said here with the frame: apart, a screen reader may say it after later lines.
    say('Frame heard at ' + when + ' put into the boxes. ' + frame.plan.message);
  };
  // The tone's reports come with each whole analysis; between them, each character as it
  // comes gives the tone it was read on.
  const heard = (events) => {
    for (const event of events) {
      if (event.kind === 'tone') {
        readouts(event.hz, event.snrDb, event.wpm);
      } else if (event.kind === 'text' && event.provisional) {
        readouts(event.hz, event.snrDb, event.wpm);
        live += event.text;
        parts.live.textContent = live.slice(-80);
      } else if (event.kind === 'text') {
        live = '';
        parts.live.textContent = '';
        parts.text.textContent += event.moment + '  ' + event.text + '\n';
        if (event.heard !== null)
          frameHeard(event);
      }
    }
  };
  return { heard, say };
};

kavrin.listen = (core, controls, form1, fill) => {
  let parts = null;
  let events = null;
  let session = null; // null, 'opening' or the listening
  let wanted = false; // Stop or Close while the input opens ends it once open
  const ended = (message) => {
    session = null;
    parts.startStop.textContent = 'Start';
    parts.status.textContent = message;
    events.say(message);
  };
  const start = async () => {
    parts.startStop.textContent = 'Stop';
    parts.status.textContent = 'Opening the sound input\u2026';
    session = 'opening';
    wanted = true;
    let listeningText = '';
    const silent = (nothing) => {
      parts.status.textContent = nothing ? 'No sound comes from the input: the browser\u2019s audio has not started ' +
        '(it may have no sound output device). Still listening.' : listeningText;
      if (nothing)
        events.say(parts.status.textContent);
    };
    try {
      session = await listening(core, events.heard, ended, silent);
      listeningText = 'Listening to \u201c' + session.name + '\u201d at ' + session.rate + ' Hz.';
      parts.status.textContent = listeningText;
      events.say(listeningText);
      if (!wanted)
        session.stop();
    } catch (error) {
      ended(inputProblem(error));
    }
  };
  const stop = () => {
    wanted = false;
    if (session !== null && session !== 'opening')
      session.stop();
  };
  const close = () => {
    stop();
    parts.view.classList.add('hidden');
    controls.focusQuietly(form1.text1[0]);
  };
  const build = () => {
    parts = listenView(controls);
    events = listenEvents(parts, form1, fill);
    parts.startStop.addEventListener('click', () => (session === null ? start() : stop()));
    parts.close.addEventListener('click', close);
    parts.view.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
      }
    });
  };
  // Alt+L and the menu entry: the view shown and listening; again, the focus back in it.
  const open = () => {
    if (parts === null)
      build();
    parts.view.classList.remove('hidden');
    parts.startStop.focus();
    if (session === null)
      start();
  };
  form1.menuListen.addEventListener('click', open);
  form1.commandExit.addEventListener('click', stop); // the work ends at once
  return { open, stop, isListening: () => session !== null };
};
