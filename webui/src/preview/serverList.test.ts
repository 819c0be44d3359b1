import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDemoBackend } from './demo';
import { settle } from '../testing';
import { readServerList, type FirstPage, type ServerPages } from '../pages/servers/serverList';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const sizes = { first: 2, page: 3 };

// The preview's fleet grown to eleven servers, and every page call it answers, in order.
async function fleet() {
  const d = createDemoBackend({ fresh: false });
  await settle(d.login('admin', 'admin'));
  while ((await settle(d.listServers())).length < 11) await settle(d.addServer({ name: `extra-${Math.random()}`, host: '10.0.0.9' }));
  const calls: string[] = [];
  const pages: ServerPages = {
    listServers: () => (calls.push('whole'), d.listServers()),
    listServersPage: (offset, limit, listing) => (calls.push(`${offset}+${limit}${listing === undefined ? '' : listing ? ' kept' : ' new'}`), d.listServersPage(offset, limit, listing)),
  };
  return { d, pages, calls };
}

describe('the server list in pages', () => {
  it('hands over the first page and the count, then the whole list of one reading', async () => {
    const { d, pages, calls } = await fleet();
    const whole = await settle(d.listServers());
    const firsts: FirstPage[] = [];
    const list = await settle(readServerList(pages, { first: (p) => firsts.push(p), sizes }));
    expect(list).toEqual(whole);
    expect(firsts).toEqual([{ servers: whole.slice(0, 2), total: 11 }]);
    expect(calls).toEqual(['0+2', '0+3 new', '3+3 kept', '6+3 kept', '9+3 kept']);
  });

  it.each([
    ['a list within the first page is read once', 20, ['0+20']],
    ['a list of exactly the first page is read once', 11, ['0+11']],
  ])('%s', async (_what, first, expected) => {
    const { d, pages, calls } = await fleet();
    const firsts: FirstPage[] = [];
    expect(await settle(readServerList(pages, { first: (p) => firsts.push(p), sizes: { first, page: 3 } }))).toEqual(await settle(d.listServers()));
    expect(firsts).toEqual([]);
    expect(calls).toEqual(expected);
  });

  it('keeps to the list as it was when the reading began while the store changes', async () => {
    const { d, pages } = await fleet();
    const before = await settle(d.listServers());
    const changing: ServerPages = {
      ...pages,
      listServersPage: async (offset, limit, listing) => {
        const answer = await pages.listServersPage(offset, limit, listing);
        if (offset === 3) {
          await d.removeServer(before[0].id);
          await d.addServer({ name: 'late', host: '10.0.0.10' });
        }
        return answer;
      },
    };
    expect(await settle(readServerList(changing, { sizes }))).toEqual(before);
    expect((await settle(d.listServers())).map((s: any) => s.name)).toContain('late');
  });

  it('reads again when the reading was let go, and as one answer when it is let go again', async () => {
    for (const lost of [1, 2]) {
      const { d, pages, calls } = await fleet();
      let failures = 0;
      const forgetful: ServerPages = {
        ...pages,
        listServersPage: (offset, limit, listing) =>
          listing && failures < lost ? (failures++, Promise.reject(new Error('the server listing is no longer kept; list the servers again'))) : pages.listServersPage(offset, limit, listing),
      };
      expect(await settle(readServerList(forgetful, { sizes }))).toEqual(await settle(d.listServers()));
      expect(calls.filter((c) => c === 'whole').length).toBe(lost === 2 ? 1 : 0);
    }
  });

  it('stops once the reading is no longer wanted, and passes a refusal on', async () => {
    const { pages, calls } = await fleet();
    let wanted = true;
    const firsts: FirstPage[] = [];
    const stopping: ServerPages = {
      ...pages,
      listServersPage: async (offset, limit, listing) => {
        const answer = await pages.listServersPage(offset, limit, listing);
        if (offset === 3) wanted = false;
        return answer;
      },
    };
    expect(await settle(readServerList(stopping, { first: (p) => firsts.push(p), stillWanted: () => wanted, sizes }))).toBeNull();
    expect(calls).toEqual(['0+2', '0+3 new', '3+3 kept']);
    const refusing: ServerPages = { listServers: () => Promise.reject(new Error('sign in to continue')), listServersPage: () => Promise.reject(new Error('sign in to continue')) };
    await expect(settle(readServerList(refusing, { first: () => undefined, sizes }))).rejects.toThrow('sign in to continue');
  });
});
