// Run by the test build in the main window (tests/shell/relay_xvfb.sh): opens the settings
// dialog's Trading tab, turns the paper relay on, saves the service key through the page and
// announces a screenshot with the log line "relay-shot trading-tab".
const KEY = 'relay-test-key-123';
const out = {};
const button = (text, root = document) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const setValue = (el, text) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};

(await waitFor(() => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Skip for now')), 20000))?.click();
await waitFor(() => document.querySelector('[aria-label="Guided tour"]'), 30000);
window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
await sleep(400);
document.querySelector('.rail-btn[aria-label="Settings"]')?.click();
const nav = await waitFor(() => button('Trading'), 10000);
out.opensOn = document.querySelector('.set-navitem.active')?.textContent ?? null;
nav?.click();
await sleep(300);
const relayBox = [...document.querySelectorAll('.set-check')].find((c) => c.textContent.includes('Keep crypto paper orders'));
relayBox?.querySelector('input')?.click();
const field = await waitFor(() => document.querySelector('.set-relaykey input'), 30000);
if (field) {
  setValue(field, KEY);
  await sleep(100);
  button('Save key', document.querySelector('.set-relaykey'))?.click();
}
await waitFor(() => document.querySelector('.set-relaykey')?.textContent.includes('A service key is saved'), 10000);
out.keyLine = document.querySelector('.set-relaykey .set-hint')?.textContent ?? null;
out.present = await L.invoke('relay_key_present', {});
out.fieldEmpty = field?.value === '';
let stored = '';
for (let i = 0; i < localStorage.length; i++) stored += localStorage.getItem(localStorage.key(i)) ?? '';
out.keyInStorage = stored.includes(KEY);
await sleep(2500);
out.status = document.querySelector('.set-body > .set-status')?.textContent ?? null;
document.querySelector('.set-relaykey')?.scrollIntoView({ block: 'center' });
await sleep(600);
await L.invoke('log_event', { level: 'info', message: 'relay-shot trading-tab' });
await sleep(3000);
out.done = true;
return out;
