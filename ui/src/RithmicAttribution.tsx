// Placeholder: the Rithmic attribution block. It draws nothing until the real module replaces
// this file, keeping its default export.
export default function RithmicAttribution() {
  return null;
}
