// Desktop notifications through the web view's Notification API. Inside the desktop
// program the shell grants the packaged origin; in a plain page the browser asks. Every
// failure is swallowed: a refused or missing facility never stops the in-window toast.

/** The part of the Notification API used here. */
export interface NotificationApi {
  readonly permission: string;
  requestPermission(): Promise<string> | void;
  new (title: string, options?: { body?: string }): unknown;
}

function platformApi(): NotificationApi | undefined {
  const n = (globalThis as unknown as { Notification?: NotificationApi }).Notification;
  return typeof n === 'function' ? n : undefined;
}

async function ask(api: NotificationApi): Promise<string> {
  try {
    const r = api.requestPermission();
    const answer = r && typeof (r as Promise<string>).then === 'function' ? await r : api.permission;
    return typeof answer === 'string' ? answer : api.permission;
  } catch {
    return 'denied';
  }
}

/**
 * Posts a notification with `title` and `text` as its body: at once when permitted; when
 * the user has not decided yet, after asking, if then granted; never when denied.
 */
export async function desktopNotify(
  title: string,
  text: string,
  api: NotificationApi | undefined = platformApi(),
): Promise<void> {
  try {
    if (!api) return;
    let permission = api.permission;
    if (permission === 'denied') return;
    if (permission !== 'granted') permission = await ask(api);
    if (permission !== 'granted') return;
    new api(String(title), { body: String(text) });
  } catch {
    // the toast is shown in any case
  }
}

/** Asks for the permission when it is still undecided (the toast host's first display). */
export async function askNotificationPermission(api: NotificationApi | undefined = platformApi()): Promise<void> {
  try {
    if (api && api.permission === 'default') await ask(api);
  } catch {
    // ignored
  }
}
