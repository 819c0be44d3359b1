// The fleet's server list read in pages, so a large fleet's first screen needs only its first rows:
// one small page for that screen, then the whole list as one reading the core keeps for the pages
// after the first, so the pages joined are one list even when the store changes meanwhile. Each
// page is read on its own, which leaves the page's thread free between them where one answer of
// the whole list would hold it for the reading of tens of megabytes.
import type { Server, ServerPage } from '../../app/records';

// Enough rows for a first screen of cards or list rows on a large display; above the window's
// threshold, so only the rows on screen are drawn.
export const FIRST_PAGE = 200;
// Servers per page of the whole list: about a megabyte and a half, read in a few milliseconds.
export const PAGE = 5000;

export interface ServerPages {
  listServers(): Promise<Server[]>;
  listServersPage(offset: number, limit: number, listing?: string): Promise<ServerPage>;
}

export interface FirstPage {
  servers: Server[];
  // How many servers the whole list holds.
  total: number;
}

const serversOf = (p: ServerPage | undefined): Server[] => (Array.isArray(p?.servers) ? p!.servers : []);

// The whole list of one reading, in pages.
async function readAll(b: ServerPages, size: number, stillWanted: () => boolean): Promise<Server[] | null> {
  const head = await b.listServersPage(0, size, '');
  const all = serversOf(head).slice();
  const total = Number(head?.total ?? all.length);
  for (let offset = all.length; head?.listing && offset < total; offset += size) {
    if (!stillWanted()) return null;
    const page = await b.listServersPage(offset, size, head.listing);
    const servers = serversOf(page);
    if (servers.length === 0) break;
    for (const s of servers) all.push(s);
  }
  return all.length === total ? all : null;
}

// Reads the whole server list. With `first`, a list longer than the first page hands that page and
// the whole list's count to `first` before the rest is read. A reading the core no longer keeps (or
// one that ends short) is read once more, then as one answer. Resolves null once `stillWanted`
// answers false (the page went away, a newer reading began). `sizes` are the pages' sizes.
export async function readServerList(
  b: ServerPages,
  options: { first?: (page: FirstPage) => void; stillWanted?: () => boolean; sizes?: { first: number; page: number } } = {},
): Promise<Server[] | null> {
  const stillWanted = options.stillWanted ?? (() => true);
  const sizes = options.sizes ?? { first: FIRST_PAGE, page: PAGE };
  if (options.first) {
    const head = await b.listServersPage(0, sizes.first);
    const servers = serversOf(head);
    const total = Number(head?.total ?? servers.length);
    if (servers.length >= total) return servers;
    if (!stillWanted()) return null;
    options.first({ servers, total });
  }
  for (let attempt = 0; attempt < 2; attempt++) {
    if (!stillWanted()) return null;
    try {
      const all = await readAll(b, sizes.page, stillWanted);
      if (all) return all;
    } catch {
      // Read again below: the reading may have been let go.
    }
  }
  if (!stillWanted()) return null;
  const list = await b.listServers();
  return Array.isArray(list) ? list : [];
}
