// The shared building blocks of every page: toasts, confirmation, dialogs, cards, fields and the rest.
import { createContext, type ComponentChildren, type JSX } from 'preact';
import { useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { clampPct, meterLevel } from './format';
import { useOverlay } from './overlay';
import { readStorage, writeStorage } from './styles/theme';
import logoUrl from '../assets/logo.png';
import { TrashIcon } from './icons';

export const VERSION = '1.1.34';

// ---------------------------------------------------------------- toasts
export type ToastKind = 'ok' | 'bad' | 'warn' | 'info';
interface ToastItem {
  id: number;
  kind: ToastKind;
  msg: string;
}
interface ToastApi {
  push(message: string, kind?: ToastKind): void;
}
const ToastContext = createContext<ToastApi | null>(null);
export const TOAST_MS = 4200;

const TOAST_BOTTOM = 18;
const TOAST_GAP = 8;

// How far above the window's bottom edge the toast stack sits (0: its usual place): just above the
// transfer lists it would otherwise cover (lifted past one, it may meet the next), unless that would
// push the stack off the top.
export function toastLift(stack: Element, lists: Iterable<Element>, viewHeight: number): number {
  const own = stack.getBoundingClientRect();
  const boxes = [...lists].map((l) => l.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0 && r.left < own.right && r.right > own.left);
  let bottom = TOAST_BOTTOM;
  for (let moved = true; moved; ) {
    moved = false;
    for (const r of boxes) {
      const covered = r.top < viewHeight - bottom && r.bottom > viewHeight - bottom - own.height;
      if (!covered) continue;
      bottom = viewHeight - r.top + TOAST_GAP;
      if (bottom + own.height > viewHeight) return 0;
      moved = true;
    }
  }
  return bottom === TOAST_BOTTOM ? 0 : bottom;
}

export function ToastProvider({ children }: { children: ComponentChildren }) {
  const [toasts, setToasts] = useState<ToastItem[]>([]);
  const api = useMemo<ToastApi>(
    () => ({
      push(message: string, kind: ToastKind = 'info') {
        const id = Date.now() + Math.random();
        setToasts((list) => [...list, { id, kind, msg: message }]);
        setTimeout(() => setToasts((list) => list.filter((t) => t.id !== id)), TOAST_MS);
      },
    }),
    [],
  );
  const stack = useRef<HTMLDivElement>(null);
  const [lift, setLift] = useState(0);
  const shown = toasts.length > 0;
  // While toasts are up they keep clear of the running transfers' rows (their progress and Cancel),
  // which may appear, grow or go under them meanwhile.
  useLayoutEffect(() => {
    if (!shown) return;
    const place = () => {
      if (stack.current) setLift(toastLift(stack.current, document.querySelectorAll('.bv-transfers'), window.innerHeight));
    };
    place();
    const watch = new MutationObserver(place);
    watch.observe(document.body, { childList: true, subtree: true });
    window.addEventListener('resize', place);
    return () => {
      watch.disconnect();
      window.removeEventListener('resize', place);
    };
  }, [shown]);
  return (
    <ToastContext.Provider value={api}>
      {children}
      <div ref={stack} class="bv-toasts" role="status" aria-live="polite" style={lift > 0 ? { bottom: `${lift}px` } : undefined}>
        {toasts.map((t) => (
          <div key={t.id} class={`bv-toast ${t.kind}`} data-kind={t.kind}>
            {t.msg}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast outside ToastProvider');
  return api;
}

// ---------------------------------------------------------------- confirmation
export interface ConfirmRequest {
  title?: string;
  message: ComponentChildren;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}
type Ask = (req: ConfirmRequest) => Promise<boolean>;
const ConfirmContext = createContext<Ask | null>(null);
let mountedAsk: Ask | null = null;

export function confirmDialog(req: ConfirmRequest): Promise<boolean> {
  return mountedAsk ? mountedAsk(req) : Promise.resolve(false);
}

export function ConfirmProvider({ children }: { children: ComponentChildren }) {
  const [pending, setPending] = useState<(ConfirmRequest & { resolve: (v: boolean) => void }) | null>(null);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const ask = useCallback<Ask>(
    (req) =>
      new Promise<boolean>((resolve) => {
        // A new request replaces the one showing; the replaced one counts as cancelled.
        pendingRef.current?.resolve(false);
        setPending({ ...req, resolve });
      }),
    [],
  );
  useEffect(() => {
    mountedAsk = ask;
    return () => {
      if (mountedAsk === ask) mountedAsk = null;
    };
  }, [ask]);
  const settle = (v: boolean) => {
    pending?.resolve(v);
    setPending(null);
  };
  return (
    <ConfirmContext.Provider value={ask}>
      {children}
      {pending && (
        <Modal
          title={pending.title ?? 'Are you sure?'}
          onClose={() => settle(false)}
          foot={
            <>
              <button type="button" class="btn" onClick={() => settle(false)}>
                {pending.cancelLabel ?? 'Cancel'}
              </button>
              <AutoFocusButton class={pending.danger ? 'btn danger' : 'btn primary'} onClick={() => settle(true)}>
                {pending.confirmLabel ?? 'Confirm'}
              </AutoFocusButton>
            </>
          }
        >
          <div class="bv-confirm-msg">{pending.message}</div>
        </Modal>
      )}
    </ConfirmContext.Provider>
  );
}

function AutoFocusButton({ children, ...rest }: JSX.HTMLAttributes<HTMLButtonElement>) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <button type="button" ref={ref} {...rest}>
      {children}
    </button>
  );
}

export function useConfirm(): Ask {
  const ask = useContext(ConfirmContext);
  if (!ask) throw new Error('useConfirm outside ConfirmProvider');
  return ask;
}

// ---------------------------------------------------------------- modal
export interface ModalProps {
  title: ComponentChildren;
  onClose: () => void;
  children?: ComponentChildren;
  foot?: ComponentChildren;
  wide?: boolean;
  maxWidth?: number | string;
  className?: string;
}

const FIRST_FIELD = '.bv-modal-body :is(input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled]))';

export function Modal({ title, onClose, children, foot, wide, maxWidth, className }: ModalProps) {
  // The native Navrillo view would cover the dialog: it steps aside while one is open.
  useOverlay(true);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  // The first field takes focus as the dialog opens, so typing starts there.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const first = box.current?.querySelector<HTMLElement>(FIRST_FIELD);
    first?.focus();
  }, []);
  const width = maxWidth !== undefined ? maxWidth : wide ? 720 : 520;
  // A click beside the dialog does not close it: what was typed stays until Cancel or Escape.
  return (
    <div class="bv-modal-back">
      <div
        ref={box}
        class={`bv-modal${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        style={{ maxWidth: typeof width === 'number' ? `${width}px` : width }}
        onClick={(e) => e.stopPropagation()}
      >
        <div class="bv-modal-head">
          <strong>{title}</strong>
          <span class="spacer" />
          <button type="button" class="btn sm ghost" aria-label="Close" onClick={() => onClose()}>
            ✕
          </button>
        </div>
        <div class="bv-modal-body">{children}</div>
        {foot !== undefined && <div class="bv-modal-foot">{foot}</div>}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------- card
export interface CardProps {
  title?: ComponentChildren;
  sub?: ComponentChildren;
  actions?: ComponentChildren;
  children?: ComponentChildren;
  className?: string;
  onClick?: (e: MouseEvent) => void;
  collapsible?: boolean;
  collapseId?: string;
  defaultCollapsed?: boolean;
}

export function cardStorageKey(title: unknown, collapseId?: string): string {
  return `bv.card.${collapseId ?? (typeof title === 'string' ? title : 'card')}`;
}

export function Card({ title, sub, actions, children, className, onClick, collapsible, collapseId, defaultCollapsed }: CardProps) {
  const key = cardStorageKey(title, collapseId);
  const [open, setOpen] = useState<boolean>(() => {
    if (!collapsible) return true;
    const v = readStorage(key);
    return v === null ? !defaultCollapsed : v === '1';
  });
  useEffect(() => {
    if (collapsible) writeStorage(key, open ? '1' : '0');
  }, [open, collapsible, key]);
  const showHead = title !== undefined || actions !== undefined;
  return (
    <section class={`bv-card${className ? ` ${className}` : ''}${collapsible ? ' collapsible' : ''}${open ? ' open' : ''}`} onClick={onClick}>
      {showHead && (
        <div class="bv-card-head">
          <div class="bv-card-titles">
            {collapsible ? (
              <button type="button" class="bv-card-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
                <span class="bv-card-chev" aria-hidden="true">
                  <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">
                    <path d="m9.5 6 6 6-6 6" />
                  </svg>
                </span>
                <span class="bv-card-title">{title}</span>
              </button>
            ) : (
              <div class="bv-card-title">{title}</div>
            )}
            {sub !== undefined && open && <div class="bv-card-sub">{sub}</div>}
          </div>
          {actions !== undefined && <div class="bv-card-actions">{actions}</div>}
        </div>
      )}
      {open && <div class="bv-card-pad">{children}</div>}
    </section>
  );
}

// ---------------------------------------------------------------- fields and small parts
export function Field({ label, children, className }: { label: ComponentChildren; children?: ComponentChildren; className?: string }) {
  return (
    <label class={`field${className ? ` ${className}` : ''}`}>
      <span class="bv-lbl">{label}</span>
      {children}
    </label>
  );
}

export function FieldGroup({ label, children }: { label: string; children?: ComponentChildren }) {
  return (
    <div class="field" role="group" aria-label={label}>
      <span class="bv-lbl" aria-hidden="true">
        {label}
      </span>
      {children}
    </div>
  );
}

export function EmptyState({ title, hint, action }: { title: ComponentChildren; hint?: ComponentChildren; action?: ComponentChildren }) {
  return (
    <div class="bv-empty">
      <h3>{title}</h3>
      {hint !== undefined && <p>{hint}</p>}
      {action !== undefined && <div class="bv-empty-action">{action}</div>}
    </div>
  );
}

export function Meter({ pct }: { pct: number }) {
  const level = meterLevel(Number(pct));
  return (
    <div class={`meter${level ? ` ${level}` : ''}`} role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={clampPct(pct)}>
      <i style={{ width: `${clampPct(pct)}%` }} />
    </div>
  );
}

export function StatusBand() {
  return (
    <footer class="bv-status-band" aria-label="Workspace status">
      <span>Local workspace</span>
      <span>Version {VERSION}</span>
    </footer>
  );
}

export function Logo({ size, className }: { size?: number; className?: string }) {
  return <img class={`bv-logo${className ? ` ${className}` : ''}`} src={logoUrl} alt="" width={size} height={size} draggable={false} />;
}

export function Brand({ size = 19 }: { size?: number }) {
  const box = 2.1 * size;
  return (
    <span class="bv-brand-row">
      <img
        class="bv-brand-logo"
        src={logoUrl}
        alt=""
        draggable={false}
        style={{ width: `${box}px`, height: `${box}px`, borderRadius: `${0.52 * size}px` }}
      />
      <span class="bv-brand-name" style={{ fontSize: `${size}px` }}>
        Brevane
      </span>
    </span>
  );
}

export function Callout({ tone, children, title }: { tone?: 'bad' | 'cy' | ''; children?: ComponentChildren; title?: ComponentChildren }) {
  return (
    <div class={`callout${tone ? ` ${tone}` : ''}`} role={tone === 'bad' ? 'alert' : undefined}>
      {title !== undefined && <strong class="callout-title">{title}</strong>}
      {children}
    </div>
  );
}

// A pill with a leading dot; tone "ok", "am", "bad" or "cy", plain without one.
export function DotPill({ tone, children }: { tone?: string; children?: ComponentChildren }) {
  return (
    <span class={`pill${tone ? ` ${tone}` : ''}`}>
      <span class="dot" />
      {children}
    </span>
  );
}

// An on/off switch whose tooltip and accessible name say what a click does.
export function Switch({ on, onLabel, offLabel, onToggle }: { on: boolean; onLabel: string; offLabel: string; onToggle(): void }) {
  return (
    <button
      type="button"
      class={`bv-toggle${on ? ' on' : ''}`}
      role="switch"
      aria-checked={on}
      title={on ? 'Disable' : 'Enable'}
      aria-label={on ? onLabel : offLabel}
      onClick={onToggle}
    />
  );
}

// Rows that open and close one by one, several at a time: the open ids and the flip of one.
export function useOpenRows(): [Set<string>, (id: string) => void] {
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const flip = useCallback(
    (id: string) =>
      setOpen((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  return [open, flip];
}

// The footer of an editor dialog: Cancel and the save button, both held while saving.
export function SaveFoot({ saving, label, onCancel, onSave }: { saving: boolean; label: string; onCancel(): void; onSave(): void }) {
  return (
    <>
      <button type="button" class="btn ghost" disabled={saving} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" class="btn primary" disabled={saving} onClick={onSave}>
        {saving ? 'Saving…' : label}
      </button>
    </>
  );
}

// The Edit and delete buttons at the end of a table row.
export function EditDelete({ name, onEdit, onDelete }: { name: string; onEdit(): void; onDelete(): void }) {
  return (
    <>
      <button type="button" class="btn sm ghost" onClick={onEdit}>
        Edit
      </button>
      <button type="button" class="btn sm danger" aria-label={`Delete ${name}`} onClick={onDelete}>
        <TrashIcon size={13} />
      </button>
    </>
  );
}

// True once a modal backdrop is in the page: components that close on Escape leave the key alone then.
export function modalOpen(): boolean {
  return typeof document !== 'undefined' && document.querySelector('.bv-modal-back') !== null;
}
