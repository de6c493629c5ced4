// The measurements of a range of journal entries as chart series: one chart
// per metric family (weight; blood pressure, systolic and diastolic
// together; heart rate; temperature; blood sugar; sleep), and one per lab
// test name. Pure functions, tested without a browser.
//
// Units: readings are charted in one unit per chart. Where the conversion is
// exact (kg and lb, °C and °F, hours and minutes) every reading is converted
// to the unit most of them use. Where it is not (blood sugar in mmol/L and
// mg/dL depends on a molar mass; lab units), the chart keeps the unit most
// readings use and says how many readings in other units it left out.

// A unit as patients write it, reduced to one spelling: lower case, no
// blanks, dots or degree signs.
const kUnitAliases = new Map(Object.entries({
  kg: ['kg', 'kgs', 'kilo', 'kilos', 'kilogram', 'kilograms', 'кг'],
  lb: ['lb', 'lbs', 'pound', 'pounds', '[lb_av]', 'фунт', 'фунта', 'фунтов'],
  '°C': ['c', 'cel', 'celsius', '℃', 'градус', 'градуса', 'градусов'],
  '°F': ['f', 'fahrenheit', '℉', '[degf]'],
  mmHg: ['mmhg', 'mm[hg]', 'ммртст'],
  bpm: ['bpm', '/min', 'beats/min', 'beatsperminute', 'perminute', 'min-1', 'уд/мин', 'ударов/мин'],
  'mmol/L': ['mmol/l', 'ммоль/л'],
  'mg/dL': ['mg/dl', 'мг/дл'],
  h: ['h', 'hr', 'hrs', 'hour', 'hours', 'ч', 'час', 'часа', 'часов'],
  min: ['min', 'mins', 'minute', 'minutes', 'мин', 'минут'],
}).flatMap(([unit, spellings]) => spellings.map((spelling) => [spelling, unit])));

export function canonicalUnit(unit) {
  const written = typeof unit === 'string' ? unit.trim() : '';
  const key = written.toLowerCase().replace(/[\s.°]/g, '');
  return kUnitAliases.get(key) || written;
}

// Exact conversions into and out of a family's base unit.
const kLinear = (factor) => ({ toBase: (v) => v * factor, fromBase: (v) => v / factor });
const kConversions = {
  weight: { kg: kLinear(1), lb: kLinear(0.45359237) },
  temperature: {
    '°C': kLinear(1),
    '°F': { toBase: (v) => (v - 32) * 5 / 9, fromBase: (v) => v * 9 / 5 + 32 },
  },
  sleep: { h: kLinear(1), min: kLinear(1 / 60) },
};

// Charted families, in the order they are shown.
const kFamilies = [
  { key: 'weight', title: 'Weight', metrics: { weight: 'Weight' } },
  {
    key: 'blood_pressure',
    title: 'Blood pressure',
    metrics: { blood_pressure_systolic: 'Systolic', blood_pressure_diastolic: 'Diastolic' },
  },
  { key: 'heart_rate', title: 'Heart rate', metrics: { heart_rate: 'Heart rate' } },
  { key: 'temperature', title: 'Temperature', metrics: { temperature: 'Temperature' } },
  { key: 'blood_sugar', title: 'Blood sugar', metrics: { blood_sugar: 'Blood sugar' } },
  { key: 'sleep', title: 'Sleep', metrics: { sleep_hours: 'Sleep' } },
];

// Where an entry sits on the time axis, in seconds: its recording moment
// when that falls on the entry's own day, else noon of the day (an entry
// written the next morning about yesterday belongs to yesterday).
export function entryMoment(entry) {
  const [year, month, day] = String(entry.day).split('-').map(Number);
  const noon = new Date(year, month - 1, day, 12);
  if (entry.time) {
    const recorded = new Date(entry.time);
    if (recorded.getFullYear() === year && recorded.getMonth() === month - 1 &&
        recorded.getDate() === day) {
      return recorded.getTime() / 1000;
    }
  }
  return noon.getTime() / 1000;
}

function plural(count, word) {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// The readings of one chart ({metric, x, value, unit}) in one unit: the
// unit most of them use, the others converted where that is exact and left
// out (and named) where it is not.
function inOneUnit(readings, conversions) {
  const counts = new Map();
  for (const r of readings) {
    const group = conversions && conversions[r.unit] ? ' convertible' : r.unit;
    counts.set(group, (counts.get(group) || 0) + 1);
  }
  let chosen = null;
  for (const [group, count] of counts) {
    if (chosen === null || count > counts.get(chosen)) chosen = group;
  }
  let unit = chosen;
  if (chosen === ' convertible') {
    const unitCounts = new Map();
    for (const r of readings) {
      if (conversions[r.unit]) unitCounts.set(r.unit, (unitCounts.get(r.unit) || 0) + 1);
    }
    unit = [...unitCounts].reduce((best, next) => (next[1] > best[1] ? next : best))[0];
  }
  const kept = [];
  const leftOut = new Map();
  for (const r of readings) {
    if (r.unit === unit) {
      kept.push(r);
    } else if (chosen === ' convertible' && conversions[r.unit]) {
      kept.push({ ...r, value: conversions[unit].fromBase(conversions[r.unit].toBase(r.value)) });
    } else {
      leftOut.set(r.unit, (leftOut.get(r.unit) || 0) + 1);
    }
  }
  const notes = [...leftOut].map(([other, count]) =>
    `${plural(count, 'reading')} in ${other || 'no unit'}`);
  return { unit, kept, leftOut: notes.length ? `Left out: ${notes.join(', ')}.` : '' };
}

function chartOf(title, labels, readings, conversions) {
  const { unit, kept, leftOut } = inOneUnit(readings, conversions);
  const series = Object.entries(labels).map(([metric, label]) => ({
    label,
    points: kept.filter((r) => r.metric === metric).map((r) => [r.x, r.value])
      .sort((a, b) => a[0] - b[0]),
  })).filter((s) => s.points.length > 0);
  return { title, unit, series, leftOut };
}

// The charts for a list of entries (as the entries endpoint gives them):
// [{title, unit, series: [{label, points: [[seconds, value], ...]}],
// leftOut}], families first, then lab tests by name. Families and tests
// without a reading are not charted.
export function measurementCharts(entries) {
  const byFamily = new Map(kFamilies.map((family) => [family.key, []]));
  const labs = new Map();
  for (const entry of entries) {
    const payload = entry && entry.payload;
    if (!payload || typeof payload !== 'object') continue;
    if (entry.category === 'measurements' && Array.isArray(payload.readings)) {
      for (const reading of payload.readings) {
        if (!reading || !Number.isFinite(reading.value)) continue;
        const family = kFamilies.find((f) => reading.metric in f.metrics);
        if (!family) continue;
        byFamily.get(family.key).push({
          metric: reading.metric, x: entryMoment(entry), value: reading.value,
          unit: canonicalUnit(reading.unit),
        });
      }
    } else if (entry.category === 'lab_results' && Number.isFinite(payload.value)) {
      const name = typeof payload.test_name === 'string' ? payload.test_name.trim() : '';
      if (!name) continue;
      const key = name.toLowerCase();
      if (!labs.has(key)) labs.set(key, { title: name, readings: [] });
      labs.get(key).readings.push({
        metric: 'value', x: entryMoment(entry), value: payload.value,
        unit: canonicalUnit(payload.unit),
      });
    }
  }

  const charts = [];
  for (const family of kFamilies) {
    const readings = byFamily.get(family.key);
    if (readings.length === 0) continue;
    charts.push(chartOf(family.title, family.metrics, readings, kConversions[family.key]));
  }
  const tests = [...labs.values()].sort((a, b) => a.title.localeCompare(b.title));
  for (const test of tests) {
    charts.push(chartOf(test.title, { value: test.title }, test.readings, null));
  }
  return charts;
}

// A chart's series as uPlot's aligned columns: the sorted times, then one
// column per series with null where that series has no point at a time.
// Two points of one series at the same time get a row each.
export function alignedData(chart) {
  const rows = [];
  const open = new Map();  // time -> rows at that time, in order
  chart.series.forEach((series, column) => {
    const used = new Map();
    for (const [x, y] of series.points) {
      const atTime = open.get(x) || [];
      const index = used.get(x) || 0;
      used.set(x, index + 1);
      if (index < atTime.length) {
        atTime[index][column + 1] = y;
      } else {
        const row = new Array(chart.series.length + 1).fill(null);
        row[0] = x;
        row[column + 1] = y;
        atTime.push(row);
        open.set(x, atTime);
        rows.push(row);
      }
    }
  });
  rows.sort((a, b) => a[0] - b[0]);
  return rows.length === 0
    ? chart.series.map(() => []).concat([[]])
    : rows[0].map((_, column) => rows.map((row) => row[column]));
}
