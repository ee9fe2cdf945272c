// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { askNotificationPermission, desktopNotify, type NotificationApi } from './desktopNotify';

function fakeApi(permission: string, answer = permission) {
  const posted: Array<[string, string | undefined]> = [];
  let asked = 0;
  const Api = function (this: unknown, title: string, opts?: { body?: string }) {
    posted.push([title, opts?.body]);
  } as unknown as NotificationApi & { permission: string };
  Object.defineProperty(Api, 'permission', { get: () => permission, configurable: true });
  (Api as unknown as { requestPermission: () => Promise<string> }).requestPermission = () => {
    asked++;
    permission = answer;
    return Promise.resolve(answer);
  };
  return { Api, posted, asked: () => asked };
}

describe('desktop notifications', () => {
  it('posts at once when granted', async () => {
    const f = fakeApi('granted');
    await desktopNotify('CL price alert', 'crossed 70.00', f.Api);
    expect(f.posted).toEqual([['CL price alert', 'crossed 70.00']]);
    expect(f.asked()).toBe(0);
  });

  it('asks when undecided and posts only if then granted', async () => {
    const yes = fakeApi('default', 'granted');
    await desktopNotify('t', 'x', yes.Api);
    expect(yes.posted).toHaveLength(1);
    const no = fakeApi('default', 'denied');
    await desktopNotify('t', 'x', no.Api);
    expect(no.posted).toHaveLength(0);
  });

  it('does nothing when denied or unavailable, and never throws', async () => {
    const f = fakeApi('denied');
    await desktopNotify('t', 'x', f.Api);
    expect(f.posted).toHaveLength(0);
    expect(f.asked()).toBe(0);
    await expect(desktopNotify('t', 'x', undefined)).resolves.toBeUndefined();
    const broken = fakeApi('granted');
    const Throws = function () {
      throw new Error('blocked');
    } as unknown as NotificationApi;
    Object.defineProperty(Throws, 'permission', { value: 'granted' });
    await expect(desktopNotify('t', 'x', Throws)).resolves.toBeUndefined();
    expect(broken.posted).toHaveLength(0);
  });

  it('asks on first display only while undecided', async () => {
    const d = fakeApi('default', 'granted');
    await askNotificationPermission(d.Api);
    expect(d.asked()).toBe(1);
    const g = fakeApi('granted');
    await askNotificationPermission(g.Api);
    expect(g.asked()).toBe(0);
  });
});
