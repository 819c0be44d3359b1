// The DNS records the Cloudflare benchmarks give the stand-in's first zone: one in ten a CNAME to
// the zone, the others A records, one in three proxied. Answers that zone.
import crypto from 'node:crypto';

export function fillRecords(cf, count) {
  const zone = cf.zones[0];
  cf.records.set(
    zone.id,
    Array.from({ length: count }, (_, i) => ({
      id: crypto.createHash('md5').update(String(i)).digest('hex'),
      type: i % 10 === 0 ? 'CNAME' : 'A',
      name: `host-${i}.${zone.name}`,
      content: i % 10 === 0 ? zone.name : `198.51.${(i >> 8) & 255}.${i & 255}`,
      proxied: i % 3 === 0,
      ttl: i % 3 === 0 ? 1 : 300,
    })),
  );
  return zone;
}
