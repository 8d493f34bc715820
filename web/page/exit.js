// SPDX-License-Identifier: GPL-3.0-or-later
// Exit: the work ends at once and the page says so, with the way back to the frame and a way to start afresh.

kavrin.exit = (controls, form1, about, kept) => {
  const { make, focusQuietly } = controls;
  const { captions, text1, text2, text3 } = form1;

  // Every box is emptied and nothing is saved, but the frame is kept: a page cannot end
  // itself, and "Back to the frame" brings every value back as it was. A tab the page opened
  // itself also closes.
  const ended = document.createElement('div');
  ended.id = 'Ended';
  ended.className = 'hidden';
  ended.setAttribute('role', 'alert');
  make('p', '', ended).textContent = 'The ' + captions.Form1 + ' has ended.';
  const back = make('button', '', ended, 'BackToFrame');
  back.type = 'button';
  back.textContent = 'Back to the frame';
  const again = make('button', '', ended, 'StartAgain');
  again.type = 'button';
  again.textContent = 'Start again';
  document.body.appendChild(ended);
  let frame = null;
  let focusedAtExit = null;
  const end = () => {
    for (const box of [...text1, ...text2, ...text3])
      box.value = '';
    about.hide();
    form1.form1.classList.add('hidden');
    ended.classList.remove('hidden');
    back.focus();
  };
  const exit = () => {
    frame = kept.capture();
    focusedAtExit = document.activeElement;
    kept.store(frame, true);
    end();
    window.close();
  };
  const backToFrame = () => {
    kept.restore(frame);
    kept.store(frame);
    ended.classList.add('hidden');
    form1.form1.classList.remove('hidden');
    form1.relayout();
    const target = focusedAtExit && form1.form1.contains(focusedAtExit) ? focusedAtExit : form1.commandExit;
    focusQuietly(target);
  };
  back.addEventListener('click', backToFrame);
  again.addEventListener('click', () => {
    kept.forget();
    window.location.reload();
  });
  form1.commandExit.addEventListener('click', exit);
  // A page that had ended when it was reloaded shows that it has ended, with the way back.
  const endedBefore = (storedFrame) => {
    frame = storedFrame;
    end();
  };
  return { exit, endedBefore };
};
