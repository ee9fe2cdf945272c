// Bundled into the gamma page benchmark: the functions it times, on window.G.
export { levels, profile } from '../src/brokers/tastytrade/gex';
export { gexEntries } from '../src/pages/Options/options';
export { drawIntervalMap } from '../src/pages/Options/intervalMap';
