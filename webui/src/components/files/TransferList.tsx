// Running uploads and downloads with their progress, rate and a cancel button; the file window
// shows a server's own, the notification panel every transfer whose window has closed.
import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../format';
import { useToast } from '../ui';
import { formatSize } from './paths';
import { cancelTransfer, formatRate, runningTransfers, subscribeTransfers, transferPercent, type Transfer } from './transfers';

export function useTransfers(filter: (t: Transfer) => boolean): Transfer[] {
  const [list, setList] = useState<Transfer[]>(() => runningTransfers().filter(filter));
  useEffect(() => subscribeTransfers(() => setList(runningTransfers().filter(filter))), []);
  return list;
}

export function TransferList({ transfers }: { transfers: Transfer[] }) {
  const toast = useToast();
  if (transfers.length === 0) return null;
  return (
    <ul class="bv-transfers" aria-label="Transfers">
      {transfers.map((t) => {
        const pct = transferPercent(t);
        return (
          <li key={t.id} class="bv-transfer">
            <span class="bv-transfer-name">
              {t.direction === 'download' ? '↓' : '↑'} {t.name}
            </span>
            <progress max={100} value={pct ?? undefined} aria-label={`${t.name} progress`} />
            <span class="bv-transfer-figures mut">
              {formatSize(t.bytes, false)}
              {t.total ? ` of ${formatSize(t.total, false)}` : ''} · {formatRate(t.rate)}
            </span>
            <button
              type="button"
              class="btn sm ghost"
              disabled={t.cancelling}
              aria-label={`Cancel ${t.name}`}
              onClick={() => cancelTransfer(t.id).catch((e) => toast.push(errorText(e), 'bad'))}
            >
              {t.cancelling ? 'Cancelling…' : 'Cancel'}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
