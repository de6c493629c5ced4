// The Journal view's pure parts: the one-line summary of each category's
// payload, and the measurement charts made from a range of entries.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { summarizeEntry } from '../../src/web/modules/journal_summary.js';
import {
  alignedData, canonicalUnit, entryMoment, measurementCharts,
} from '../../src/web/modules/journal_series.js';

process.env.TZ = 'UTC';

test('each category reads as one line', () => {
  const cases = [
    ['food', { meal_type: 'lunch', items: [{ name: 'soup', amount: '1 bowl' }, { name: 'bread', amount: null }], water_ml: 250, notes: null },
      'Lunch: soup (1 bowl), bread, 250 ml water'],
    ['food', { meal_type: 'snack', items: [], water_ml: null, notes: 'an apple' }, 'Snack: an apple'],
    ['activity', { type: 'walk', duration_min: 30, intensity: 'medium', steps: null, notes: null },
      'Walk, 30 min, medium intensity'],
    ['well_being', { symptoms: ['headache', 'nausea'], mood: null, severity: 4, sleep_quality: 'poor', notes: null },
      'Headache, nausea, severity 4/10, poor sleep'],
    ['measurements', { readings: [{ metric: 'weight', value: 72.4, unit: 'kg' }], notes: null }, 'Weight 72.4 kg'],
    ['measurements', {
      readings: [
        { metric: 'blood_pressure_diastolic', value: 82, unit: 'mmHg' },
        { metric: 'heart_rate', value: 64, unit: 'bpm' },
        { metric: 'blood_pressure_systolic', value: 128, unit: 'mmHg' },
      ],
      notes: null,
    }, 'Blood pressure 128/82 mmHg · Heart rate 64 bpm'],
    ['measurements', { readings: [{ metric: 'blood_pressure_systolic', value: 131, unit: 'mmHg' }], notes: null },
      'Systolic pressure 131 mmHg'],
    ['lab_results', { test_name: 'Ferritin', value: 12, unit: 'ng/ml', reference_range: '15-150', flag: 'low' },
      'Ferritin 12 ng/ml (low; reference 15-150)'],
    ['medications', { name: 'Ibuprofen', dose: '400 mg', taken: true, notes: null }, 'Ibuprofen 400 mg'],
    ['medications', { name: 'Metformin', dose: null, taken: false, notes: null }, 'Metformin (not taken)'],
    ['events', { event_type: 'vaccination', description: 'flu shot', provider: 'Dr. Lee', notes: null },
      'Vaccination: flu shot with Dr. Lee'],
    // Damaged or foreign payloads still give a line, never "undefined".
    ['measurements', { readings: 'none' }, 'Measurements'],
    ['food', null, 'Meal'],
    ['dreams', { text: 'x' }, 'Dreams'],
  ];
  for (const [category, payload, expected] of cases) {
    assert.equal(summarizeEntry({ category, payload }), expected, `${category} ${JSON.stringify(payload)}`);
  }
});

test('units as patients write them read as one unit', () => {
  const cases = [
    ['KG', 'kg'], ['lbs', 'lb'], [' °C ', '°C'], ['℃', '°C'], ['F', '°F'], ['bpm', 'bpm'],
    ['/min', 'bpm'], ['mm Hg', 'mmHg'], ['мм рт. ст.', 'mmHg'], ['mmol/l', 'mmol/L'],
    ['mg/dL', 'mg/dL'], ['hours', 'h'], ['stone', 'stone'], [null, ''],
  ];
  for (const [written, unit] of cases) assert.equal(canonicalUnit(written), unit, String(written));
});

function measured(day, time, readings) {
  return { category: 'measurements', day, time, payload: { readings, notes: null } };
}

test('an entry sits at its recording time on its own day, else at noon of its day', () => {
  assert.equal(entryMoment({ day: '2026-12-10', time: '2026-12-10T07:30:00Z' }),
    Date.UTC(2026, 11, 10, 7, 30) / 1000);
  // Written the next morning about the day before; no time at all.
  assert.equal(entryMoment({ day: '2026-12-09', time: '2026-12-10T07:30:00Z' }),
    Date.UTC(2026, 11, 9, 12) / 1000);
  assert.equal(entryMoment({ day: '2026-12-09', time: null }), Date.UTC(2026, 11, 9, 12) / 1000);
});

test('one chart per family present, blood pressure together, labs by test name', () => {
  const entries = [
    measured('2026-12-01', null, [
      { metric: 'blood_pressure_systolic', value: 128, unit: 'mmHg' },
      { metric: 'blood_pressure_diastolic', value: 82, unit: 'mmHg' },
      { metric: 'weight', value: 72, unit: 'kg' },
    ]),
    measured('2026-12-02', null, [{ metric: 'blood_pressure_systolic', value: 131, unit: 'mm Hg' }]),
    { category: 'lab_results', day: '2026-12-01', time: null,
      payload: { test_name: 'Glucose', value: 5.4, unit: 'mmol/l', reference_range: null, flag: null } },
    { category: 'lab_results', day: '2026-12-03', time: null,
      payload: { test_name: 'glucose ', value: 5.9, unit: 'mmol/L', reference_range: null, flag: null } },
    { category: 'food', day: '2026-12-03', time: null, payload: { meal_type: 'lunch', items: [] } },
  ];
  const charts = measurementCharts(entries);
  assert.deepEqual(charts.map((c) => [c.title, c.unit, c.series.map((s) => s.label)]), [
    ['Weight', 'kg', ['Weight']],
    ['Blood pressure', 'mmHg', ['Systolic', 'Diastolic']],
    ['Glucose', 'mmol/L', ['Glucose']],
  ]);
  const day = (d) => Date.UTC(2026, 11, d, 12) / 1000;
  assert.deepEqual(charts[2].series[0].points, [[day(1), 5.4], [day(3), 5.9]]);
  // The pair shares its time; the lone systolic leaves a gap for diastolic.
  assert.deepEqual(alignedData(charts[1]), [[day(1), day(2)], [128, 131], [82, null]]);
  assert.deepEqual(measurementCharts([entries[4]]), []);
});

test('mixed units: exact conversions to the usual unit, others left out and named', () => {
  const charts = measurementCharts([
    measured('2026-12-01', null, [{ metric: 'weight', value: 160, unit: 'lbs' }]),
    measured('2026-12-02', null, [{ metric: 'weight', value: 100, unit: 'kg' }]),
    measured('2026-12-03', null, [{ metric: 'weight', value: 158, unit: 'lb' }]),
    measured('2026-12-01', null, [{ metric: 'temperature', value: 98.6, unit: '°F' }]),
    measured('2026-12-02', null, [{ metric: 'temperature', value: 37, unit: 'C' }]),
    measured('2026-12-03', null, [{ metric: 'temperature', value: 38.5, unit: '°C' }]),
    measured('2026-12-01', null, [{ metric: 'blood_sugar', value: 5.4, unit: 'mmol/L' }]),
    measured('2026-12-02', null, [{ metric: 'blood_sugar', value: 99, unit: 'mg/dL' }]),
    measured('2026-12-03', null, [{ metric: 'blood_sugar', value: 6.1, unit: 'mmol/l' }]),
    measured('2026-12-03', null, [{ metric: 'blood_sugar', value: 6, unit: '' }]),
  ]);
  const byTitle = Object.fromEntries(charts.map((c) => [c.title, c]));
  const values = (title) => byTitle[title].series[0].points.map(([, v]) => Math.round(v * 1000) / 1000);

  assert.equal(byTitle.Weight.unit, 'lb');
  assert.deepEqual(values('Weight'), [160, 220.462, 158]);
  assert.equal(byTitle.Weight.leftOut, '');
  assert.equal(byTitle.Temperature.unit, '°C');
  assert.deepEqual(values('Temperature'), [37, 37, 38.5]);
  assert.equal(byTitle['Blood sugar'].unit, 'mmol/L');
  assert.deepEqual(values('Blood sugar'), [5.4, 6.1]);
  assert.equal(byTitle['Blood sugar'].leftOut, 'Left out: 1 reading in mg/dL, 1 reading in no unit.');
});
