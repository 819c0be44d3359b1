// Support tickets to us: write one, see where each got to, and retry the ones that did not arrive.
import { useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText, localDate } from '../../components/format';
import { DialogFoot, useAction } from '../../components/forms';
import { listOf, useLoad } from '../../components/lists';
import { CheckIcon, MailIcon, WarningIcon } from '../../components/icons';
import { Card, EmptyState, Field, Modal, useToast } from '../../components/ui';
import '../../components/styles/team.css';
import type { Ticket } from '../../app/records';

const CATEGORIES = [
  { key: 'problem', label: 'Something is broken' },
  { key: 'question', label: 'How do I…' },
  { key: 'billing', label: 'Billing or subscription' },
  { key: 'feature', label: 'Feature request' },
];

function StatusPill({ status }: { status: string }) {
  if (status === 'queued')
    return (
      <span class="pill am">
        <WarningIcon size={12} /> not sent
      </span>
    );
  if (status === 'answered')
    return (
      <span class="pill ok">
        <CheckIcon size={12} /> answered
      </span>
    );
  return <span class="pill">{status}</span>;
}

export default function SupportPage(_props: Record<string, unknown>) {
  const toast = useToast();
  const summary = useLoad(() => backend.supportSummary().then((s) => listOf<Ticket>(s?.tickets)));
  const { data: tickets, error, reload: load } = summary;
  const [writing, setWriting] = useState(false);
  const replace = (t: Ticket) => summary.setData((list) => (list ?? []).map((x) => (x.id === t.id ? t : x)));
  const retry = async (id: string) => {
    try {
      const t: Ticket = await backend.retryTicket(id);
      replace(t);
      if (t.status === 'sent') toast.push('Ticket delivered.', 'ok');
      else toast.push('Still could not reach support.', 'warn');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  return (
    <div class="bv-page bv-support-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Support</h1>
          <p class="bv-sub">Ask us something.</p>
        </div>
        <button type="button" class="btn primary" disabled={tickets === undefined} onClick={() => setWriting(true)}>
          <MailIcon size={15} /> New ticket
        </button>
      </div>
      <div class="bv-stack">
        {error !== null && (
          <Card title="Support is unavailable">
            <p class="mut">{error}</p>
          </Card>
        )}
        <Card title="Your tickets" sub="Everything you have asked us, and where it got to.">
          {tickets === undefined ? (
            <p class="mut">Loading…</p>
          ) : tickets.length === 0 ? (
            <EmptyState title="No tickets yet" hint="Open one when something needs a human." />
          ) : (
            <div class="bv-tickets">
              {tickets.map((t) => (
                <TicketRow key={t.id} ticket={t} onRetry={() => retry(t.id)} />
              ))}
            </div>
          )}
        </Card>
      </div>
      {writing && (
        <NewTicketDialog
          onClose={() => setWriting(false)}
          onSent={(t) => {
            setWriting(false);
            summary.setData((list) => [t, ...(list ?? []).filter((x) => x.id !== t.id)]);
            if (t.status === 'sent') toast.push('Ticket sent.', 'ok');
            else toast.push('Ticket saved — we could not reach support, retry from the list.', 'warn');
            load();
          }}
        />
      )}
    </div>
  );
}

function TicketRow({ ticket: t, onRetry }: { ticket: Ticket; onRetry: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div class="bv-ticket" data-ticket={t.id}>
      <button type="button" class="bv-ticket-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>{t.subject}</span>
        <StatusPill status={t.status} />
        <span class="spacer" />
        <span class="mut" style={{ fontSize: '12px' }}>
          {t.remoteId ? t.remoteId : localDate(t.addedAt)}
        </span>
      </button>
      {open && (
        <div class="bv-ticket-body">
          <div>{t.body}</div>
          {t.reply && (
            <div class="bv-ticket-block">
              <span class="bv-lbl">Reply</span>
              <div>{t.reply}</div>
            </div>
          )}
          {t.lastError && (
            <div class="bv-ticket-block row">
              <span class="grow">{t.lastError}</span>
              <button type="button" class="btn sm" onClick={onRetry}>
                Retry
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function NewTicketDialog({ onClose, onSent }: { onClose: () => void; onSent: (t: Ticket) => void }) {
  const [category, setCategory] = useState('problem');
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const action = useAction();
  const { busy: sending, error } = action;
  const send = () =>
    action.run(async () => {
      const t: Ticket = await backend.submitTicket(subject, body, category);
      onSent(t);
    });
  return (
    <Modal
      wide
      title="New support ticket"
      onClose={onClose}
      foot={
        <DialogFoot
          onCancel={onClose}
          onConfirm={send}
          label="Send ticket"
          busyLabel="Sending…"
          busy={sending}
          disabled={subject.trim() === '' || body.trim() === ''}
        />
      }
    >
      <div class="bv-stack">
        <Field label="What is this about">
          <select class="inp" value={category} onChange={(e) => setCategory(e.currentTarget.value)}>
            {CATEGORIES.map((c) => (
              <option key={c.key} value={c.key}>
                {c.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Subject">
          <input class="inp" maxLength={120} placeholder="Short summary" value={subject} onInput={(e) => setSubject(e.currentTarget.value)} />
        </Field>
        <Field label="Description">
          <textarea
            class="inp"
            rows={9}
            maxLength={4000}
            placeholder="What happened, what you expected, and what you already tried."
            value={body}
            onInput={(e) => setBody(e.currentTarget.value)}
          />
        </Field>
        <p class="mut bv-small">
          Only these two fields and your organisation name are sent. Please do not paste addresses, keys or passwords — we will never ask for them,
          and a ticket that contains one will be deleted rather than read.
        </p>
        {error !== null && <p class="bv-err">{error}</p>}
      </div>
    </Modal>
  );
}
