// How many seconds apart the fleet is asked for again, for changes made elsewhere (a team sync,
// another window): every 5 s up to 1,000 servers, then a second more per 1,000, since each answer
// is read and compared whole on the page's one thread (at 100,000 servers most of a second). The
// fleet page re-reads its list at this pace, and the side menu reads no more often than that.
export function fleetRefreshSeconds(count: number): number {
  return Math.max(5, Math.ceil(count / 1000));
}
