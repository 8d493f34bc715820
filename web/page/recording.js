// SPDX-License-Identifier: GPL-3.0-or-later
// A recording opened: decoded by the browser (WAV, FLAC, OGG, Opus, MP3), then by the core's
// Morse decoder in blocks, with progress and Cancel; its frames go to the chooser.

// The browser gives the sound at this rate whatever the file's: enough for tones up to 3500 Hz
// with room for its resampler, and a third of the memory of 48 kHz.
const decodingRate = 16000;

// The file's first and last bytes, for the core's check of its length.
const headAndTail = async (core, file) => {
  const head = new Uint8Array(await file.slice(0, core.soundHeadBytes).arrayBuffer());
  const tail = new Uint8Array(await file.slice(Math.max(0, file.size - core.soundTailBytes)).arrayBuffer());
  return { head, tail };
};

// The sound as mono blocks fed to the decoder, giving way to the page between blocks so that
// progress shows and Cancel is heard; true unless cancelled.
const feedSound = async (decoder, sound, progressed, cancelled) => {
  const channels = [...Array(sound.numberOfChannels).keys()].map((c) => sound.getChannelData(c));
  const block = new Float32Array(decodingRate);
  let paused = performance.now();
  for (let at = 0; at < sound.length; at += block.length) {
    const part = block.subarray(0, Math.min(block.length, sound.length - at));
    part.set(channels[0].subarray(at, at + part.length));
    for (let c = 1; c < channels.length; ++c)
      for (let i = 0; i < part.length; ++i)
        part[i] += channels[c][at + i];
    if (channels.length > 1)
      for (let i = 0; i < part.length; ++i)
        part[i] /= channels.length;
    decoder.feed(part);
    if (performance.now() - paused > 50) {
      progressed((at + part.length) / sound.length);
      await new Promise((resolve) => setTimeout(resolve, 0));
      paused = performance.now();
      if (cancelled())
        return false;
    }
  }
  decoder.finish();
  return true;
};

// What the decoder gave: the frames as the chooser offers them, and every line heard.
const heardIn = (events, name) => {
  const frames = [];
  const lines = [];
  for (const event of events) {
    if (event.kind !== 'text' || event.provisional)
      continue;
    lines.push(event.moment + '  ' + event.text);
    if (event.heard !== null)
      frames.push({ ...event.heard, heardText: event.text,
                    source: { kind: 3, name, position: Math.round(event.start * 1000) } });
  }
  return { frames, lines };
};

kavrin.recordings = (core, messages) => {
  let cancel = false;
  // Decodes one recording and gives its frames to `offer`; every failure is said, naming the file.
  const open = async (file, offer) => {
    const { head, tail } = await headAndTail(core, file);
    const refusal = core.recordingRefusal(head, tail, file.size, file.name);
    if (refusal !== '') {
      messages.show({ title: 'Too long for the browser', text: refusal });
      return;
    }
    cancel = false;
    const title = 'Decoding ' + file.name;
    messages.show({ title, text: 'The browser is reading the sound.', progress: -1, onCancel: () => (cancel = true) });
    let sound;
    try {
      sound = await new OfflineAudioContext(1, 1, decodingRate).decodeAudioData(await file.arrayBuffer());
    } catch (error) {
      if (!cancel)
        messages.show({ title: 'Cannot read ' + file.name, text: 'Cannot read ' + file.name + ': the browser finds no ' +
                        'sound it can decode in it (WAV, FLAC, OGG Vorbis, Opus or MP3); the file may be damaged or not a recording.' });
      return;
    }
    if (cancel)
      return;
    const decoder = new core.Decoder(sound.sampleRate, false, file.name, NaN);
    const minutes = Math.round(sound.duration / 60);
    const text = 'Listening for Morse in ' + (minutes < 1 ? 'under a minute' : minutes + ' min') + ' of sound.';
    let events;
    try {
      const whole = await feedSound(decoder, sound, (share) =>
        messages.show({ title, text, progress: share, onCancel: () => (cancel = true) }), () => cancel);
      events = decoder.takeEvents();
      if (!whole && events.length === 0)
        return;
    } finally {
      decoder.delete();
    }
    messages.close();
    const { frames, lines } = heardIn(events, file.name);
    if (frames.length === 0) {
      messages.show({ title: 'No frame found', text: 'No frame found in ' + file.name + '.' +
                      (lines.length > 0 ? ' The Morse heard: ' + lines.slice(0, 10).join('; ') : '') });
      return;
    }
    offer(frames, file.name);
  };
  // A recording by its name, else by its first bytes.
  const isRecording = async (file) =>
    core.isRecordingName(file.name) || core.hasRecordingHeader(new Uint8Array(await file.slice(0, 16).arrayBuffer()));
  return { open, isRecording };
};
