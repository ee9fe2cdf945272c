// Checks the probe's two answers written by the desktop program under Xvfb.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const [file, header] = process.argv.slice(2);
const { rows: lines, check, done } = createRequire(import.meta.url)('./probe_checks.cjs');
const cspConst = /kContentSecurityPolicy =\s*([\s\S]*?);\n/.exec(readFileSync(header, 'utf8'))[1];
const csp = [...cspConst.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('');

// lodestone.log somewhere under the test's private home.
function logFileHas(re) {
  const walk = (d) => readdirSync(d).flatMap((n) => (statSync(join(d, n)).isDirectory() ? walk(join(d, n)) : [join(d, n)]));
  const home = join(dirname(file), 'home');
  if (!existsSync(home)) return false;
  return walk(home).some((f) => f.endsWith('lodestone.log') && re.test(readFileSync(f, 'utf8')));
}

const [a, b] = lines;
check('two probe runs', lines.length >= 2, lines.length);
check('first run', a && a.phase === 1, a);
if (a && a.phase === 1) {
  check('inside the shell', a.inShell === true && a.label === 'main', [a.inShell, a.label]);
  check('first-run data card shown, then skipped', a.onboardingShown === true, a.onboardingShown);
  check('main view shown', a.view === 'main' && a.shellText === 'connected', [a.view, a.shellText]);
  check('inline script admitted by the policy hash', a.inlineScriptRan === true, a.inlineScriptRan);
  check('style sheet applied', a.background === 'rgb(14, 15, 20)', a.background);
  check('data_keys_present answers', a.keys && 'ok' in a.keys, a.keys);
  check('unknown command rejects with its text', a.nope && a.nope.err === 'Command nope not found' && a.nope.type === 'string', a.nope);
  check(
    'argument failure text',
    a.badArgs && a.badArgs.err === 'invalid args `message` for command `log_event`: command log_event missing required key message',
    a.badArgs,
  );
  check('frame: rail, panes, top bar, window buttons', a.frame && a.frame.rail === 11 && a.frame.panes?.join() === 'chart,dom,side' && a.frame.topBarHeight === 48 && a.frame.windowControls === 3, a.frame);
  check('console.error is forwarded as a webview error', typeof a.consoleError === 'string' && /\[webview\]\[ERROR\] probe/.test(a.consoleError), a.consoleError);
  check('the forwarded error is in lodestone.log', logFileHas(/\[webview\]\[ERROR\] probe/), null);
  check('backend event reaches a listener', a.logEvent && a.logEvent.level === 3 && /\[webview\]\[INFO\]/.test(a.logEvent.message), a.logEvent);
  check('window event passes through the shell', a.windowEvent && a.windowEvent.symbol === 'ES.v.0', a.windowEvent);
  check('frame has no shim', a.frameShim === 'absent', a.frameShim);
  check('frame cannot call the bridge', a.frameCall && 'err' in a.frameCall, a.frameCall);
  check('missing file is 404', a.missingStatus === 404, a.missingStatus);
  check('page type', a.pageType === 'text/html; charset=utf-8', a.pageType);
  check('icon type', a.iconType === 'image/svg+xml; charset=utf-8', a.iconType);
  check('exact policy header', a.csp === csp, a.csp);
  check('dialog extension refused', typeof a.dialogOp === 'string' && a.dialogOp.includes('not allowed'), a.dialogOp);
  check('unlisted window refused', a.badWindow === 'window label evil is not allowed', a.badWindow);
  check('app version', a.appVersion === '0.2.5', a.appVersion);
  check('dialog modal over the main window', a.dialog?.open && a.dialog.modal && a.dialog.transientForMain && a.dialog.title === 'Live order', a.dialog);
  check('dialog answers', a.confirmOk === true && a.confirmCancel === false && a.confirmDismiss === false, [a.confirmOk, a.confirmCancel, a.confirmDismiss]);
  check('chart window created', a.chart && a.chart.created === true, a.chart);
  check('one editor window at most', a.editor1?.created === true && a.editor2?.created === false, [a.editor1, a.editor2]);
  check('window list', JSON.stringify(a.windows) === JSON.stringify(['chart-ES-v-0', 'indicator-editor', 'main']), a.windows);
}
check('second run after restart', b && b.phase === 2 && b.inShell === true, b);
check('local storage survived the restart', b && a && b.mark && b.mark === (a.logEvent && a.logEvent.message.match(/probe-[a-z0-9]+/)?.[0]), [b && b.mark]);
const ol = b && b.orderLines;
check(
  'paper order lines on the demo chart',
  ol && ol.segs?.length === 2 && ol.segs[0] === '1' && ol.segs[1] === 'Limit' && /^LONG 2 @ /.test(ol.position?.[0] ?? '') && /^[+-]\$\d+$/.test(ol.result?.[0] ?? '') && ol.ghost?.[0] === 'TP',
  ol,
);
done();
