// The shell mounts the toast host under this name.
export { default } from './Toasts';
