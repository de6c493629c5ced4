// The Journal view's charts, drawn by uPlot (inlined into the page before
// this script): one card per chart with its title and unit, the plot, and
// what was left out of it. Plots follow their card's width.
import { alignedData } from './journal_series.js';

// Series colours on the dark page: green, orange, then the others.
const kColours = ['#4cd964', '#ff9f0a', '#5ac8fa', '#ff2e2e', '#bf5af2'];
const kPlotHeight = 200;

const drawn = { plots: [], watching: false };

function plotOptions(chart, width) {
  const axis = {
    stroke: '#8e8e9e',
    grid: { stroke: '#24242c', width: 1 },
    ticks: { stroke: '#24242c', width: 1 },
  };
  return {
    width,
    height: kPlotHeight,
    scales: { x: { time: true } },
    legend: { show: chart.series.length > 1 },
    cursor: { drag: { x: false, y: false } },
    series: [
      {},
      ...chart.series.map((series, index) => ({
        label: series.label,
        stroke: kColours[index % kColours.length],
        width: 2,
        spanGaps: true,
        points: { show: true, size: 6, fill: kColours[index % kColours.length] },
      })),
    ],
    axes: [axis, { ...axis, size: 56 }],
  };
}

function plotWidth(element) {
  return Math.max(element.clientWidth, 240);
}

function resizeAll() {
  for (const { plot, element } of drawn.plots) {
    plot.setSize({ width: plotWidth(element), height: kPlotHeight });
  }
}

export function clearCharts(container) {
  for (const { plot } of drawn.plots) plot.destroy();
  drawn.plots = [];
  container.replaceChildren();
}

// Draws each chart of measurementCharts() into container, replacing what
// was there. The container must be shown: uPlot measures it.
export function drawCharts(container, charts) {
  clearCharts(container);
  for (const chart of charts) {
    const card = document.createElement('figure');
    card.className = 'journal-chart';
    const caption = document.createElement('figcaption');
    caption.textContent = chart.unit ? `${chart.title} (${chart.unit})` : chart.title;
    const element = document.createElement('div');
    element.className = 'journal-chart-plot';
    card.append(caption, element);
    if (chart.leftOut) {
      const note = document.createElement('p');
      note.className = 'journal-chart-note';
      note.textContent = chart.leftOut;
      card.appendChild(note);
    }
    container.appendChild(card);
    const plot = new uPlot(plotOptions(chart, plotWidth(element)), alignedData(chart), element);
    drawn.plots.push({ plot, element });
  }
  if (!drawn.watching) {
    drawn.watching = true;
    window.addEventListener('resize', resizeAll);
  }
}
