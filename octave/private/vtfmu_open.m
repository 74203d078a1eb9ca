function fmu = vtfmu_open(file, loadBinary)
  % The FMU at FILE, unpacked once per session into a private temporary
  % folder and described; with loadBinary, its binary loaded too (once).
  % A file that changed since it was unpacked (packed anew) is unpacked
  % anew. Every folder is removed when the session ends (or this function
  % is cleared), whether the runs succeeded or not.

  persistent opened sessionDir cleanup
  if isempty(opened)
    opened = struct('key', {}, 'fmu', {});
  end

  if ~ischar(file) || isempty(file)
    error('vtfmu:fmu', 'the FMU must be given as a file name');
  end
  path = absolute(file);
  info = dir(path);
  if isempty(info) || info(1).isdir
    error('vtfmu:fmu', 'no FMU file %s', file);
  end
  key = sprintf('%s|%d|%.10f', path, info(1).bytes, info(1).datenum);
  hit = find(strcmp({opened.key}, key), 1);
  if isempty(hit)
    if isempty(sessionDir)
      [~, unique] = fileparts(tempname());
      sessionDir = fullfile(tempdir(), ['vtfmu-', unique]);
      [ok, msg] = mkdir(sessionDir);
      if ~ok
        error('vtfmu:unpack', 'cannot make a temporary folder %s: %s', sessionDir, msg);
      end
      folder = sessionDir;
      remove = @removeFolder;   % bound now: a name would be looked up at exit
      cleanup = onCleanup(@() remove(folder));
    end
    root = fullfile(sessionDir, sprintf('fmu%d', numel(opened) + 1));
    fmu = unpack(path, root);
    opened(end+1) = struct('key', key, 'fmu', fmu);
    hit = numel(opened);
  end
  fmu = opened(hit).fmu;

  if nargin > 1 && loadBinary && isempty(fmu.library)
    if fmu.usesJava && ~vtfmu_java_first()
      joinableByOctave(fmu);
    end
    vtfmu_gateway_ready();
    fmu.library = vtfmu_gateway('load', fmu.binary);
    opened(hit).fmu = fmu;
  end
end

function fmu = unpack(path, root)
  checkSize(path);
  try
    names = unzip(path, root);
  catch err
    removeFolder(root);
    error('vtfmu:unpack', 'cannot unpack %s: %s', path, err.message);
  end
  % The archive's entries must stay inside the folder ('..', absolute names).
  rootReal = canonical(root);
  for k = 1:numel(names)
    name = names{k};
    if ~isAbsolute(name)
      name = fullfile(root, name);   % Octave answers names relative to the folder
    end
    if ~startsWith(canonical(name), [rootReal, filesep()])
      removeFolder(root);
      error('vtfmu:unpack', '%s: the entry %s lies outside the FMU', path, names{k});
    end
  end
  description = fullfile(root, 'modelDescription.xml');
  if ~exist(description, 'file')
    removeFolder(root);
    error('vtfmu:unpack', '%s holds no modelDescription.xml', path);
  end
  md = vtfmu_description(description);

  [platform, extension] = platformFolder();
  binary = fullfile(root, 'binaries', platform, [md.modelIdentifier, extension]);
  resources = fullfile(root, 'resources');
  jars = dir(fullfile(resources, '*.jar'));
  fmu = struct('file', path, 'root', root, 'description', md, 'binary', binary, ...
                'resources', resources, 'resourceUri', fileUri(resources), ...
                'usesJava', ~isempty(jars) || exist(fullfile(resources, 'vtfmu-jvm.properties'), 'file') == 2, ...
                'library', []);
  if ~exist(binary, 'file')
    error('vtfmu:load', '%s has no binary for this platform: %s is missing', path, ...
           fullfile('binaries', platform, [md.modelIdentifier, extension]));
  end
end

function joinableByOctave(fmu)
  % Octave without a Java VM of its own: the FMU will start one, and Octave
  % joins a VM it finds in the process the next time anything uses Java. A
  % VM without Octave's classes and its -Xrs takes the session down then, so
  % the private copy's settings give them to the VM the FMU starts. The
  % model's classes still come from the FMU's own jars, by a loader of its
  % own, whatever the class path holds.
  settings = fullfile(fmu.resources, 'vtfmu-jvm.properties');
  if ~exist('OCTAVE_VERSION', 'builtin') || ~exist(settings, 'file')
    return;
  end
  javaDir = getenv('OCTAVE_JAVA_DIR');
  if isempty(javaDir)
    javaDir = fileparts(which('javaclasspath'));
  end
  octaveJar = fullfile(javaDir, 'octave.jar');
  text = fileread(settings);
  if ~exist(octaveJar, 'file') || ~isempty(regexp(text, '-Djava\.class\.path=', 'once'))
    return;
  end
  fid = fopen(settings, 'a');
  if fid < 0
    return;
  end
  fprintf(fid, '\n# added by the Octave toolbox: a VM that Octave can join later\n');
  fprintf(fid, 'jvm.option = -Xrs\njvm.option = -Djava.class.path=%s\n', octaveJar);
  fclose(fid);
end

function checkSize(path)
  % As vtfmu-run bounds what it unpacks: at most 512 MiB and 10000 entries
  % as the archive declares them, checked before anything is written.
  % Octave's unzip runs the unzip program, whose zipinfo mode reads the
  % declared sizes; MATLAB unpacks in Java and is not checked here.
  if ~exist('OCTAVE_VERSION', 'builtin')
    return;
  end
  quoted = ['''', strrep(path, '''', '''\'''''), ''''];
  [status, text] = system(['unzip -Zt ', quoted]);
  if status ~= 0
    return;   % unzip itself will say what is wrong
  end
  counts = regexp(text, '(\d+) files?, (\d+) bytes uncompressed', 'tokens', 'once');
  if isempty(counts)
    return;
  end
  if str2double(counts{1}) > 10000 || str2double(counts{2}) > 512 * 2^20
    error('vtfmu:unpack', '%s declares %s entries and %s bytes; at most 10000 entries and 512 MiB are unpacked', ...
          path, counts{1}, counts{2});
  end
end

function [platform, extension] = platformFolder()
  [~, maxsize] = computer();
  bits = '32';
  if maxsize > 2^32
    bits = '64';
  end
  if ispc()
    platform = ['win', bits];
    extension = '.dll';
  elseif ismac()
    platform = ['darwin', bits];
    extension = '.dylib';
  else
    platform = ['linux', bits];
    extension = '.so';
  end
end

function p = absolute(p)
  if ~isAbsolute(p)
    p = fullfile(pwd(), p);
  end
  p = canonical(p);
end

function yes = isAbsolute(p)
  yes = numel(p) > 0 && (p(1) == '/' || p(1) == '\' || (numel(p) > 2 && p(2) == ':' && any(p(3) == '/\')));
end

function p = canonical(p)
  % '.' and '..' resolved in the text (links are not followed).
  sep = filesep();
  parts = strsplit(strrep(p, '\', sep), sep);
  keep = {};
  for k = 1:numel(parts)
    if strcmp(parts{k}, '.') || (isempty(parts{k}) && k > 1)
      continue;
    elseif strcmp(parts{k}, '..')
      if numel(keep) > 1
        keep(end) = [];
      end
    else
      keep{end+1} = parts{k}; %#ok<AGROW>
    end
  end
  p = strjoin(keep, sep);
  if isempty(p)
    p = sep;
  end
end

function uri = fileUri(path)
  % file:///..., every byte outside the unreserved set and '/' escaped.
  if ispc()
    path = ['/', strrep(path, '\', '/')];
  end
  if exist('OCTAVE_VERSION', 'builtin')
    bytes = double(path);
  else
    bytes = double(unicode2native(path, 'UTF-8'));
  end
  plain = (bytes >= 'A' & bytes <= 'Z') | (bytes >= 'a' & bytes <= 'z') | ...
          (bytes >= '0' & bytes <= '9') | ismember(bytes, double('-._~/:'));
  parts = cell(1, numel(bytes));
  for k = 1:numel(bytes)
    if plain(k)
      parts{k} = char(bytes(k));
    else
      parts{k} = sprintf('%%%02X', bytes(k));
    end
  end
  uri = ['file://', parts{:}];
end

function removeFolder(folder)
  % Runs at exit too, when other functions of this file may be gone: it
  % calls built-in functions only.
  if exist(folder, 'dir')
    if exist('OCTAVE_VERSION', 'builtin')
      old = confirm_recursive_rmdir(false);
      [~] = rmdir(folder, 's');
      confirm_recursive_rmdir(old);
    else
      [~] = rmdir(folder, 's');
    end
  end
end
