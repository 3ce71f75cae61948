// Large orders and prints: the threshold a size must reach to be marked
// `size-large`, and the medians it is worked out from. Owns the trader's own
// threshold (`--large-size`, asked for once at load); without one the
// threshold is LARGE_SIZE_FACTOR x the median of the sizes shown, and the
// ladder and Time & Sales each work out their median (see there).

import { isNumber } from './format.js';

// A size at least LARGE_SIZE_FACTOR times the median size shown is large;
// fewer sizes than MIN_LADDER_ROWS_FOR_MEDIAN or MIN_PRINTS_FOR_MEDIAN give
// no median, and nothing is marked. The print rule's figures are the back
// end's too (its print alerts follow the same rule).
export { LARGE_SIZE_FACTOR, MIN_PRINTS_FOR_MEDIAN } from 'tessival:shared-limits';
export const MIN_LADDER_ROWS_FOR_MEDIAN = 4;
export const LARGE_SIZE_CLASS = 'size-large';

// The trader's own large-size threshold, or null for the median rule
let largeSize = null;

export function traderThreshold() {
  return largeSize;
}

// Takes the display options' `large_size`: a positive number is the
// trader's threshold, anything else leaves the median rule.
export function takeLargeSizeOption(size) {
  largeSize = isNumber(size) && size > 0 ? size : null;
  return largeSize !== null;
}

// A size as sent (an entry's or a print's); NaN when it is not a number.
export function sizeOf(value) {
  return isNumber(value) ? value : NaN;
}

// The middle value of `count` sorted values, or the mean of the middle two.
export function medianOfSorted(sorted, count) {
  const half = count >> 1;
  return count % 2 === 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}

// Moves the k-th smallest of values[0..count) to index k, with none larger
// before it and none smaller after it, and returns it (quickselect: linear
// on average, where a sort is n log n).
function selectInPlace(values, count, k) {
  let left = 0;
  let right = count - 1;
  while (left < right) {
    const pivot = values[(left + right) >> 1];
    let i = left;
    let j = right;
    while (i <= j) {
      while (values[i] < pivot) i++;
      while (values[j] > pivot) j--;
      if (i <= j) {
        const swapped = values[i];
        values[i] = values[j];
        values[j] = swapped;
        i++;
        j--;
      }
    }
    if (k <= j) right = j;
    else if (k >= i) left = i;
    else break;
  }
  return values[k];
}

// The median of values[0..count), which it reorders: the middle value, or
// the mean of the middle two.
export function medianInPlace(values, count) {
  const half = count >> 1;
  const upper = selectInPlace(values, count, half);
  if (count % 2 === 1) return upper;
  let lower = values[0];
  for (let i = 1; i < half; i++) if (values[i] > lower) lower = values[i];
  return (lower + upper) / 2;
}

// Where `size` goes in `sorted`: before the first value not below it.
export function sortedPosition(sorted, size) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sorted[middle] < size) low = middle + 1;
    else high = middle;
  }
  return low;
}

// An empty size is never large, whatever the threshold.
export function isLarge(size, threshold) {
  return size > 0 && size >= threshold;
}
