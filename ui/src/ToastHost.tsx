// Placeholder: the toast host (alert and order notices). It draws nothing until the real module replaces
// this file, keeping its default export.
export default function ToastHost() {
  return null;
}
