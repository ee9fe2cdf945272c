// Placeholder: the update banner. It draws nothing until the real module replaces
// this file, keeping its default export.
export default function UpdateBanner() {
  return null;
}
