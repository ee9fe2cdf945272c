// Connects the order router of this window: the broker table, the application log for the
// risk records, the charts' price marks, and re-reading the active broker when the setting
// changes or a broker connects or disconnects.

import { createAdapters } from '../brokers/adapters';
import { setChartMarkHook, setChartReplayedHook } from '../chart/chartLive';
import { subscribeSettings, currentSettings } from '../settings/store';
import { orderRouter, setAdapters, setRouterLog } from '../trading/router';
import { logInfo } from './logForward';

let installed: (() => void) | null = null;

export function installOrderRouting(): () => void {
  if (installed) return installed;
  setRouterLog(logInfo);
  setAdapters(createAdapters());
  setChartMarkHook((symbol, price, source) => orderRouter.mark(symbol, price, source));
  setChartReplayedHook((symbol, bars, continued) => orderRouter.markReplayed(symbol, bars, continued));
  let broker = currentSettings().activeBroker;
  const stopSettings = subscribeSettings(() => {
    const next = currentSettings().activeBroker;
    if (next === broker) return;
    broker = next;
    orderRouter.refreshActiveBroker();
  });
  const onConn = () => orderRouter.refreshActiveBroker();
  window.addEventListener('lodestone:broker-conn-changed', onConn);
  installed = () => {
    stopSettings();
    window.removeEventListener('lodestone:broker-conn-changed', onConn);
    setChartMarkHook(null);
    setChartReplayedHook(null);
    setAdapters([]);
    setRouterLog(null);
    installed = null;
  };
  return installed;
}
