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
  const unpacked = new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip')),
                                { headers: { 'Content-Type': 'application/wasm' } });
  return WebAssembly.compileStreaming(unpacked);
})();
