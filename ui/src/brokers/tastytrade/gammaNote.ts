// What the options page's gamma figures assume, as one sentence without its closing period:
// the options page ends it with "." and the in-app guide quotes it inside its own sentence.
export const GAMMA_DISCLAIMER =
  'Open interest shows how many contracts exist, never who is long or short. These figures assume dealers are long calls and short puts against customer flow, the standard convention, and open interest settles once a day. Treat them as a positioning model re-evaluated against live spot';
