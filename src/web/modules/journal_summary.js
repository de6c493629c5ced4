// One readable line per journal entry, from its category's payload: what the
// Journal view lists under each day. Pure functions, so they are tested
// without a browser. A field the payload lacks (an older or damaged entry)
// is left out rather than shown as "undefined".

const kCategoryLabels = {
  food: 'Food',
  activity: 'Activity',
  well_being: 'Well-being',
  measurements: 'Measurements',
  lab_results: 'Lab result',
  medications: 'Medication',
  events: 'Event',
};

const kMealLabels = {
  breakfast: 'Breakfast', lunch: 'Lunch', dinner: 'Dinner', snack: 'Snack',
};

const kEventLabels = {
  razora_visit: 'Visit', procedure: 'Procedure', vaccination: 'Vaccination', other: 'Event',
};

const kMetricLabels = {
  weight: 'Weight',
  blood_pressure_systolic: 'Systolic pressure',
  blood_pressure_diastolic: 'Diastolic pressure',
  heart_rate: 'Heart rate',
  temperature: 'Temperature',
  blood_sugar: 'Blood sugar',
  sleep_hours: 'Sleep',
};

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

function isNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

// The given parts that say something, joined.
function joined(parts, separator = ', ') {
  return parts.filter((part) => part !== '').join(separator);
}

function capitalised(value) {
  return value ? value[0].toUpperCase() + value.slice(1) : value;
}

export function categoryLabel(category) {
  return kCategoryLabels[category] || capitalised(text(category)) || 'Entry';
}

// "72.4 kg": a value and the unit as the patient wrote it.
function amount(value, unit) {
  return joined([isNumber(value) ? String(value) : '', text(unit)], ' ');
}

function foodSummary(p) {
  const items = (Array.isArray(p.items) ? p.items : [])
    .map((item) => {
      const name = text(item && item.name);
      const portion = text(item && item.amount);
      return name && portion ? `${name} (${portion})` : name;
    })
    .filter(Boolean);
  const meal = kMealLabels[p.meal_type] || 'Meal';
  const water = isNumber(p.water_ml) ? `${p.water_ml} ml water` : '';
  const what = joined([items.join(', '), water]) || text(p.notes);
  return what ? `${meal}: ${what}` : meal;
}

function activitySummary(p) {
  return joined([
    capitalised(text(p.type)) || 'Activity',
    isNumber(p.duration_min) ? `${p.duration_min} min` : '',
    text(p.intensity) ? `${text(p.intensity)} intensity` : '',
    isNumber(p.steps) ? `${p.steps} steps` : '',
  ]);
}

function wellBeingSummary(p) {
  const symptoms = (Array.isArray(p.symptoms) ? p.symptoms : []).map(text).filter(Boolean);
  return joined([
    capitalised(symptoms.join(', ')),
    text(p.mood) ? `mood ${text(p.mood)}` : '',
    isNumber(p.severity) ? `severity ${p.severity}/10` : '',
    text(p.sleep_quality) ? `${text(p.sleep_quality)} sleep` : '',
  ]) || text(p.notes) || 'Well-being';
}

// Readings in their order, a systolic and a diastolic reading of the same
// unit shown together as one blood pressure.
function measurementsSummary(p) {
  const readings = (Array.isArray(p.readings) ? p.readings : []).filter((r) => r && isNumber(r.value));
  const parts = [];
  const used = new Set();
  readings.forEach((reading, index) => {
    if (used.has(index)) return;
    if (reading.metric === 'blood_pressure_systolic' || reading.metric === 'blood_pressure_diastolic') {
      const other = reading.metric === 'blood_pressure_systolic'
        ? 'blood_pressure_diastolic' : 'blood_pressure_systolic';
      const partner = readings.findIndex((r, i) => !used.has(i) && i !== index &&
        r.metric === other && text(r.unit) === text(reading.unit));
      if (partner >= 0) {
        used.add(partner);
        const [systolic, diastolic] = reading.metric === 'blood_pressure_systolic'
          ? [reading, readings[partner]] : [readings[partner], reading];
        parts.push(`Blood pressure ${systolic.value}/${diastolic.value}${text(reading.unit) ? ' ' + text(reading.unit) : ''}`);
        return;
      }
    }
    const label = kMetricLabels[reading.metric] || capitalised(text(reading.metric).replace(/_/g, ' '));
    parts.push(`${label} ${amount(reading.value, reading.unit)}`);
  });
  return joined(parts, ' · ') || text(p.notes) || 'Measurements';
}

function labSummary(p) {
  const detail = joined([
    text(p.flag),
    text(p.reference_range) ? `reference ${text(p.reference_range)}` : '',
  ], '; ');
  const line = joined([text(p.test_name) || 'Lab result', amount(p.value, p.unit)], ' ');
  return detail ? `${line} (${detail})` : line;
}

function medicationSummary(p) {
  const line = joined([text(p.name) || 'Medication', text(p.dose)], ' ');
  return p.taken === false ? `${line} (not taken)` : line;
}

function eventSummary(p) {
  const kind = kEventLabels[p.event_type] || 'Event';
  const what = text(p.description);
  const by = text(p.provider);
  return joined([what ? `${kind}: ${what}` : kind, by ? `with ${by}` : ''], ' ');
}

const kSummaries = {
  food: foodSummary,
  activity: activitySummary,
  well_being: wellBeingSummary,
  measurements: measurementsSummary,
  lab_results: labSummary,
  medications: medicationSummary,
  events: eventSummary,
};

// The line for one entry ({category, payload}).
export function summarizeEntry(entry) {
  const payload = entry && entry.payload && typeof entry.payload === 'object' ? entry.payload : {};
  const summary = kSummaries[entry && entry.category];
  return summary ? summary(payload) : categoryLabel(entry && entry.category);
}
