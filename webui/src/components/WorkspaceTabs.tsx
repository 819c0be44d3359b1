// The tab strip and tab panel shared by every page with tabs.
import type { ComponentChildren } from 'preact';
import { useMemo, useRef } from 'preact/hooks';
import './styles/tabs.css';

export interface TabDescriptor {
  id: string;
  label: ComponentChildren;
  info?: ComponentChildren;
  badge?: ComponentChildren;
  tone?: 'ok' | 'warn' | 'bad';
}

export interface WorkspaceTabsProps {
  label: string;
  tabs: TabDescriptor[];
  active: string;
  onChange: (id: string) => void;
  idPrefix?: string;
}

// Where a navigation key moves from tab `index` of `count`; null for keys the strip leaves alone.
export function tabKeyTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowLeft') return (index - 1 + count) % count;
  if (key === 'ArrowRight') return (index + 1) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

export function WorkspaceTabs({ label, tabs, active, onChange, idPrefix }: WorkspaceTabsProps) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const activeTab = tabs.find((t) => t.id === active);
  const onKey = (e: KeyboardEvent, index: number) => {
    const target = tabKeyTarget(e.key, index, tabs.length);
    if (target === null) return;
    e.preventDefault();
    refs.current[target]?.focus();
    onChange(tabs[target].id);
  };
  return (
    <div class="bv-workspace-tabs-wrap">
      <div class="bv-workspace-tabs" role="tablist" aria-label={label}>
        {tabs.map((t, i) => {
          const selected = t.id === active;
          return (
            <button
              key={t.id}
              ref={(el) => {
                refs.current[i] = el;
              }}
              type="button"
              role="tab"
              class={`bv-tab${selected ? ' active' : ''}`}
              aria-selected={selected}
              tabIndex={selected ? 0 : -1}
              id={idPrefix ? `${idPrefix}-tab-${t.id}` : undefined}
              aria-controls={idPrefix ? `${idPrefix}-panel-${t.id}` : undefined}
              onClick={() => onChange(t.id)}
              onKeyDown={(e) => onKey(e as unknown as KeyboardEvent, i)}
            >
              <span>{t.label}</span>
              {t.badge !== undefined && t.badge !== null && t.badge !== '' && (
                <span class={`bv-tab-badge${t.tone ? ` ${t.tone}` : ''}`}>{t.badge}</span>
              )}
            </button>
          );
        })}
      </div>
      <div class="bv-tab-info">{activeTab?.info ?? ''}</div>
    </div>
  );
}

let panelCounter = 0;

export function WorkspacePanel({ active, label, children, id }: { active: boolean; label: string; children?: ComponentChildren; id?: string }) {
  const generated = useMemo(() => `bv-panel-${++panelCounter}`, []);
  return (
    <div role="tabpanel" aria-label={label} id={id ?? generated} hidden={!active}>
      {children}
    </div>
  );
}
