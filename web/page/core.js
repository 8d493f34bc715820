// SPDX-License-Identifier: GPL-3.0-or-later
// The core starts as soon as the page is read this far: unpacked from the gzip in base64 just
// above it (web/pack.cmake) and compiled off the page's thread while the rest of the page is
// read; the page's script instantiates it once it runs. Nothing is fetched.
window.kavrinCore = (() => {
  const text = document.getElementById('Core').textContent;
  let bytes;
  if (Uint8Array.fromBase64) {
    bytes = Uint8Array.fromBase64(text);
  } else {
    const packed = atob(text);
    bytes = new Uint8Array(packed.length);
    for (let i = 0; i < packed.length; ++i)
      bytes[i] = packed.charCodeAt(i);
  }
  // A stream made here, not a Blob's: a Blob's bytes go to the browser's own process and
  // come back in turns of the page's thread, which is busy reading the page until its end.
  const packedStream = new ReadableStream({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
  });
  const unpacked = new Response(packedStream.pipeThrough(new DecompressionStream('gzip')),
                                { headers: { 'Content-Type': 'application/wasm' } });
  return WebAssembly.compileStreaming(unpacked);
})();
