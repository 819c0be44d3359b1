// How the fleet page shows its servers: the two filter stages, cards or list (kept for the next
// start), and the selection, which keeps only servers still shown.
import { useEffect, useState } from 'preact/hooks';
import { readStorage, writeStorage } from '../../components/styles/theme';
import type { ViewMode } from './FleetFilters';
import { emptyFleetFilter, type FleetFilter, type LogicFilter, type Server } from './fleet';

const VIEW_KEY = 'bv.fleet.view';
const emptyLogic = (): LogicFilter => ({ rules: [], cloudProvider: '' });

export function useFleetFilters() {
  const [filter, setFilter] = useState<FleetFilter>(emptyFleetFilter);
  const [logic, setLogic] = useState<LogicFilter>(emptyLogic);
  const [view, setViewState] = useState<ViewMode>(() => (readStorage(VIEW_KEY) === 'list' ? 'list' : 'cards'));
  const setView = (v: ViewMode) => {
    setViewState(v);
    writeStorage(VIEW_KEY, v);
  };
  const clearAll = () => {
    setFilter(emptyFleetFilter());
    setLogic(emptyLogic());
  };
  const toggleTag = (t: string) =>
    setFilter((f) => {
      const tags = new Set(f.selectedTags);
      if (tags.has(t)) tags.delete(t);
      else tags.add(t);
      return { ...f, selectedTags: tags };
    });
  return { filter, setFilter, logic, setLogic, view, setView, clearAll, toggleTag };
}

// `waiting`: the shown list is empty only because a search waits for the whole list; the
// selection stays as it is until then.
export function useFleetSelection(shown: Server[], waiting = false) {
  const [selectMode, setSelectMode] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  useEffect(() => {
    if (waiting) return;
    setSelected((old) => {
      if (old.size === 0) return old;
      const ids = new Set(shown.map((s) => s.id));
      return [...old].every((id) => ids.has(id)) ? old : new Set([...old].filter((id) => ids.has(id)));
    });
  }, [shown, waiting]);
  const toggleSelected = (id: string) =>
    setSelected((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return { selectMode, setSelectMode, selected, setSelected, toggleSelected };
}
