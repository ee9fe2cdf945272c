// The view's open menus: the toolbar's dropdown, the time-zone menu and the symbol search.
// A press outside an open one closes it.
import { useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { ToolbarMenu } from './ChartToolbar';

export interface ChartMenus {
  menu: ToolbarMenu;
  setMenu: Dispatch<SetStateAction<ToolbarMenu>>;
  zoneMenu: boolean;
  setZoneMenu: Dispatch<SetStateAction<boolean>>;
  searchOpen: boolean;
  setSearchOpen: Dispatch<SetStateAction<boolean>>;
  /** The elements holding the time-zone menu and the symbol search with their buttons. */
  zoneRef: RefObject<HTMLDivElement | null>;
  searchRef: RefObject<HTMLDivElement | null>;
}

export function useChartMenus(): ChartMenus {
  const [menu, setMenu] = useState<ToolbarMenu>(null);
  const [zoneMenu, setZoneMenu] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const zoneRef = useRef<HTMLDivElement | null>(null);
  const searchRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as HTMLElement | null;
      if (!t?.closest('.ctb-dd')) setMenu(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menu]);

  useEffect(() => {
    if (!zoneMenu && !searchOpen) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (zoneMenu && !zoneRef.current?.contains(t)) setZoneMenu(false);
      if (searchOpen && !searchRef.current?.contains(t)) setSearchOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [zoneMenu, searchOpen]);

  return { menu, setMenu, zoneMenu, setZoneMenu, searchOpen, setSearchOpen, zoneRef, searchRef };
}
