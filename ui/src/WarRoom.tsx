// Placeholder: the War Room page. The real module replaces this file and keeps its default export
// and props.
import { Globe } from 'lucide-react';
import { Placeholder } from './Placeholder';

export type WarRoomProps = Record<string, never>;

export default function WarRoom(_props: WarRoomProps) {
  return (
    <Placeholder icon={Globe} title="War Room" note="The world map is not built yet." />
  );
}
