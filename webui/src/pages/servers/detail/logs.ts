// Server logs: category labels and the paging arithmetic of the Logs tab.
import { CATEGORIES } from '../../../components/logEvents';

export const LOG_PAGE_SIZE = 50;

const CATEGORY_LABELS: Record<string, string> = Object.fromEntries(CATEGORIES);

export function categoryLabel(category: string): string {
  return CATEGORY_LABELS[category] ?? category;
}

export function rangeText(offset: number, shown: number, total: number): string {
  const first = total === 0 ? 0 : offset + 1;
  return `${first}–${offset + shown} of ${total} events`;
}


export function previousOffset(offset: number): number {
  return Math.max(0, offset - LOG_PAGE_SIZE);
}

export function hasNext(offset: number, shown: number, total: number): boolean {
  return offset + shown < total;
}
