// What the Xvfb tests share when they judge a run, loaded by their checking step with the
// probe's answer file and the output folder as its first two arguments: the answer lines,
// a tally of named checks and the closing count, whose exit status is the verdict.
const fs = require("node:fs");

const [file, dir] = process.argv.slice(2);
const lines = fs.existsSync(file)
  ? fs.readFileSync(file, "utf8").trim().split("\n").filter(Boolean)
  : [];
const rows = lines.map((l) => JSON.parse(l));
let passed = 0;
let failed = 0;

/** Counts one named check; a failure prints what was seen instead. */
function check(name, ok, got) {
  if (ok) passed++;
  else {
    failed++;
    console.error(`FAIL ${name}: ${JSON.stringify(got)}`);
  }
}

/** One check per screenshot the run should have left, non-empty, in the output folder. */
function screenshots(names) {
  for (const shot of names) {
    const png = `${dir}/${shot}.png`;
    check(
      `screenshot ${shot}`,
      fs.existsSync(png) && fs.statSync(png).size > 0,
      png,
    );
  }
}

/** Prints the count and ends the step, failing when any check failed. */
function done() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

module.exports = {
  fs,
  dir,
  lines,
  rows,
  /** The probe's answer line `i` (0 the first run, 1 the run after the restart), or {}. */
  line: (i) => rows[i] ?? {},
  /** The first answer of a stage, or {}. */
  stage: (name) => rows.find((x) => x && x.stage === name) ?? {},
  check,
  screenshots,
  done,
};
