// SPDX-License-Identifier: GPL-3.0-or-later
// Exit: the work ends at once and the page says so, with a way to start again.

kavrin.exit = (controls, form1, about) => {
  const { make } = controls;
  const { captions, text1, text2, text3 } = form1;

  // Every box is emptied, nothing is saved. A tab the page opened itself also closes.
  const ended = document.createElement('div');
  ended.id = 'Ended';
  ended.className = 'hidden';
  ended.setAttribute('role', 'alert');
  make('p', '', ended).textContent = 'The ' + captions.Form1 + ' has ended.';
  const again = make('button', '', ended, 'StartAgain');
  again.type = 'button';
  again.textContent = 'Start again';
  again.addEventListener('click', () => window.location.reload());
  document.body.appendChild(ended);
  const exit = () => {
    for (const box of [...text1, ...text2, ...text3])
      box.value = '';
    about.hide();
    form1.form1.classList.add('hidden');
    ended.classList.remove('hidden');
    again.focus();
    window.close();
  };
  form1.commandExit.addEventListener('click', exit);
  return { exit };
};
