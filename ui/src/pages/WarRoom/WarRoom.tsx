// The War Room: a full-size dark world map with aircraft, weather alerts, natural events
// and radar, a heads-up box of counts and layer toggles, and the credit line.
import { useCallback, useEffect, useRef, useState } from 'react';
import 'maplibre-gl/dist/maplibre-gl.css';
import { readText, writeText } from '../../kit/persist';
import { ADSB_FEED_NAME } from '../../news/hosts';
import { LAYERS_KEY, readLayers, TOGGLES, type LayerName, type Layers } from '../../news/warroom';
import { INITIAL_HUD, startWarRoomMap, type Hud, type WarRoomMap } from './warRoomMap';
import './warroom.css';

export default function WarRoom() {
  const box = useRef<HTMLDivElement>(null);
  const [layers, setLayers] = useState<Layers>(() => readLayers(readText(LAYERS_KEY)));
  const layersRef = useRef(layers);
  layersRef.current = layers;
  const [hud, setHud] = useState<Hud>(INITIAL_HUD);
  const mapRef = useRef<WarRoomMap | null>(null);

  useEffect(() => {
    const el = box.current as HTMLDivElement;
    const m = startWarRoomMap(
      el,
      () => layersRef.current,
      (patch) => setHud((h) => ({ ...h, ...patch })),
    );
    mapRef.current = m;
    return () => {
      mapRef.current = null;
      m.stop();
    };
  }, []);

  const toggle = useCallback((name: LayerName) => {
    const next = { ...layersRef.current, [name]: !layersRef.current[name] };
    layersRef.current = next;
    setLayers(next);
    writeText(LAYERS_KEY, JSON.stringify(next));
    mapRef.current?.toggled();
  }, []);

  const source = !hud.answered
    ? '○ connecting · ADS-B'
    : hud.live
      ? '● live · ADS-B'
      : '○ synthetic (feed unreachable)';

  return (
    <div className="warroom">
      <div className="wr-map" ref={box} />
      <div className="wr-hud">
        <div className="wr-title">LODESTONE WAR ROOM</div>
        <div className="wr-total">{hud.total.toLocaleString()} aircraft</div>
        <div className={hud.answered && hud.live ? 'wr-source live' : 'wr-source'} data-source>
          {source}
        </div>
        {hud.error && <div className="wr-error">{hud.error}</div>}
        <div className="wr-toggles">
          {TOGGLES.map(([name, label]) => {
            const count = name === 'weather' ? hud.weather : name === 'events' ? hud.events : null;
            return (
              <button
                key={name}
                data-layer={name}
                aria-pressed={layers[name]}
                className={layers[name] ? 'wr-toggle on' : 'wr-toggle'}
                onClick={() => toggle(name)}
              >
                {count === null ? label : `${label} · ${count}`}
              </button>
            );
          })}
        </div>
      </div>
      <div className="wr-credit">data: {ADSB_FEED_NAME} · NWS · RainViewer · EONET · map: CARTO</div>
    </div>
  );
}
